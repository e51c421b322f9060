#pragma once
// The account store tests run over SQLite (a scratch file) and PostgreSQL (a throwaway
// database per test in the cluster named by ZUL_TEST_PG_*; skipped without it).
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include "accounts/AccountsTestSupport.h"
#include "settings/DatabaseSettings.h"

namespace zul::testing {
using namespace zul::accounts;
using namespace zul::settings;

enum class Backend { Sqlite, Postgres };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

inline bool PostgresAvailable() { return qEnvironmentVariableIsSet("ZUL_TEST_PG_HOST"); }

// Makes the database for one test and drops it afterwards.
class ScratchDatabase {
 public:
  // False (and a reason) when the backend is not there; the test then skips.
  bool Create(Backend backend, std::string& why) {
    EnsureQtApp();
    if (backend == Backend::Sqlite) {
      settings_.Kind = DatabaseSettings::Driver::Sqlite;
      settings_.Name = dir_.filePath("RAVAZE.db");
      return true;
    }
    if (!PostgresAvailable()) {
      why = "PostgreSQL not available (ZUL_TEST_PG_HOST unset)";
      return false;
    }
    settings_.Kind = DatabaseSettings::Driver::Postgres;
    settings_.Host = qEnvironmentVariable("ZUL_TEST_PG_HOST");
    settings_.Port = qEnvironmentVariable("ZUL_TEST_PG_PORT").toInt();
    settings_.User = qEnvironmentVariable("ZUL_TEST_PG_USER");
    settings_.Name = "zul_t_" + QUuid::createUuid().toString(QUuid::Id128).left(20);
    if (!Admin([&](QSqlQuery& q) { return q.exec("CREATE DATABASE " + settings_.Name); })) {
      why = "cannot create a PostgreSQL test database";
      return false;
    }
    created_ = true;
    return true;
  }
  ~ScratchDatabase() {
    if (created_) Admin([&](QSqlQuery& q) { return q.exec("DROP DATABASE IF EXISTS " + settings_.Name + " WITH (FORCE)"); });
  }
  const DatabaseSettings& Settings() const { return settings_; }

  // Runs `f` on a connection to the cluster's maintenance database.
  template <typename F>
  bool Admin(F f) {
    const QString name = "zul-test-admin-" + QUuid::createUuid().toString();
    bool ok = false;
    {
      QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
      db.setHostName(qEnvironmentVariable("ZUL_TEST_PG_HOST"));
      db.setPort(qEnvironmentVariable("ZUL_TEST_PG_PORT").toInt());
      db.setUserName(qEnvironmentVariable("ZUL_TEST_PG_USER"));
      db.setDatabaseName(qEnvironmentVariable("ZUL_TEST_PG_NAME"));
      if (db.open()) {
        QSqlQuery q(db);
        ok = f(q);
      }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
  }

 private:
  QTemporaryDir dir_;
  DatabaseSettings settings_;
  bool created_ = false;
};

// One statement with positional values; fails the test on an SQL error.
inline QSqlQuery Exec(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {}) {
  QSqlQuery q(db);
  // PostgreSQL prepares no DDL, so a statement without values runs as it is.
  bool ok = false;
  if (values.isEmpty()) {
    ok = q.exec(sql);
  } else {
    q.prepare(sql);
    for (const QVariant& v : values) q.addBindValue(v);
    ok = q.exec();
  }
  EXPECT_TRUE(ok) << sql.toStdString() << ": " << q.lastError().text().toStdString();
  return q;
}

}  // namespace zul::testing
