#pragma once
// Section [Database] of zul-server.ini: which SQL database holds the account table.
// The password is never read from here; PostgreSQL takes it from libpq's password file.
#include <QString>

class QSettings;

namespace zul::settings {

struct DatabaseSettings {
  enum class Driver { Sqlite, Postgres };
  Driver Kind = Driver::Sqlite;
  QString Name;  // empty: "RAVAZE.db" (SQLite, in the working directory) or "ravaze" (PostgreSQL)
  QString Host = QStringLiteral("localhost");
  int Port = 5432;
  QString User;  // empty: libpq's default
  // PostgreSQL: a statement running longer fails, and a connection attempt gives up after
  // about as long, so a database that stops answering holds the store up for no longer.
  int StatementTimeoutMs = 3000;
  static constexpr int MinStatementTimeoutMs = 100;
  static constexpr int MaxStatementTimeoutMs = 600000;

  QString DatabaseName() const;
};

// Reads [Database] Driver, Name, Host, Port, User and StatementTimeoutMs; other keys are ignored. A malformed
// value is reported on stderr and its default kept.
DatabaseSettings LoadDatabaseSettings(QSettings& settings);
DatabaseSettings LoadDatabaseSettings(const QString& iniPath);

}  // namespace zul::settings
