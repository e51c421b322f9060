#pragma once
// The SQL connection that holds the account table VUSERS (SQLite by default, PostgreSQL
// by choice), with the table created when absent. Used by one thread, the one that opened it, like every store.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <array>

#include "settings/DatabaseSettings.h"

namespace zul::accounts {

class AccountDatabase {
 public:
  AccountDatabase();
  ~AccountDatabase();
  AccountDatabase(const AccountDatabase&) = delete;
  AccountDatabase& operator=(const AccountDatabase&) = delete;

  // The columns of VUSERS the server reads or writes.
  static const std::array<const char*, 10> RequiredColumns;
  // Those VUSERS lacks in db (all of them when there is no such table).
  static QStringList MissingColumns(const QSqlDatabase& db);

  // Runs `create` (a CREATE TABLE IF NOT EXISTS of `table`) on db. Another server creating
  // the same table at the same moment can make ours fail as a duplicate: then the table is
  // looked for again, and found it is used. False, with the database's reason in `error`,
  // when it is not there after all.
  static bool CreateTable(const QSqlDatabase& db, const char* table, const char* create,
                          QString& error);

  // Connects and creates VUSERS when absent; false (with the reason in LastError) otherwise,
  // also when VUSERS lacks one of RequiredColumns (the reason names them).
  bool Open(const settings::DatabaseSettings& settings);
  void Close();
  bool IsOpen() const;
  bool IsPostgres() const { return settings_.Kind == settings::DatabaseSettings::Driver::Postgres; }
  const QString& LastError() const { return lastError_; }
  // The connection, for other tables in the same database (on the thread that opened it).
  QSqlDatabase Database() const;
  // After a query failed on a lost connection: connect again before the next operation.
  void MarkBroken() { broken_ = true; }
  bool EnsureConnected();

 private:
  bool CreateTables();
  // False (the reason in LastError) for a SQLite older than the balance statements need.
  bool SqliteAddsWhereItStores();

  QString connectionName_;
  settings::DatabaseSettings settings_;
  bool open_ = false;
  bool broken_ = false;
  QString lastError_;
};

}  // namespace zul::accounts
