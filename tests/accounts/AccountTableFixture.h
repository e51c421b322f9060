/*
 * Opens a SqlAccountStore for each test on a database made for its Backend parameter. Row, Column
 * and Bytes go round the store's methods with plain SQL on the store's own connection, so a test
 * can plant a row and see what the store made of it. They need the store that SetUp opens.
 */
#pragma once
// An account store on a scratch account table, over SQLite or PostgreSQL, and ways to read
// and write its rows directly.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSqlQuery>
#include <memory>
#include <string>
#include <vector>

#include "accounts/SqlAccountStore.h"
#include "accounts/AccountStoreSupport.h"

namespace zul::testing {

class AccountTableTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why;
    if (!scratch.Create(GetParam(), why)) GTEST_SKIP() << why;
    AccountLog log;
    log.View = [this](const QString& line) { view.push_back(line); };
    store = std::make_unique<SqlAccountStore>(log);
    ASSERT_TRUE(store->OpenTable(scratch.Settings())) << store->LastOpenError().toStdString();
  }
  // The store goes before scratch drops the database, and while view, which the log callback
  // writes to, still exists.
  void TearDown() override { store.reset(); }

  QSqlDatabase Db() const { return store->Database(); }
  // The column name is pasted in because a placeholder can stand only for a value. A missing row
  // gives an invalid QVariant, which Bytes turns into an empty string.
  QVariant Column(const char* id, const char* column) {
    QSqlQuery q = Exec(Db(), QString("SELECT %1 FROM VUSERS WHERE ID = ?").arg(column), {QString(id)});
    return q.next() ? q.value(0) : QVariant();
  }
  std::string Bytes(const char* id, const char* column) {
    const QByteArray b = Column(id, column).toByteArray();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
  }
  // rest fills the columns in names from the left, seven at most, so giving Email means giving the
  // three before it.
  void Row(const char* id, const char* pass, const QVariantList& rest = {}) {
    QVariantList values{QString(id), QString(pass)};
    values += rest;
    QString cols = "ID, Pass";
    const char* names[] = {"Coin", "ServiceEnd", "ServiceOn", "Email", "AccountActivated", "FriendList", "Nickname"};
    for (qsizetype i = 0; i < rest.size(); ++i) cols += QString(", ") + names[i];
    QString marks = "?";
    for (qsizetype i = 1; i < values.size(); ++i) marks += ", ?";
    Exec(Db(), QString("INSERT INTO VUSERS (%1) VALUES (%2)").arg(cols, marks), values);
  }
  static QString Stamp(const QDateTime& t) { return t.toString("yyyy-MM-dd hh:mm:ss"); }

  testing::ScratchDatabase scratch;
  std::unique_ptr<SqlAccountStore> store;
  std::vector<QString> view;
};

}  // namespace zul::testing
