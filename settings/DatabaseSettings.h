#pragma once
// Section [Database] of zul-server.ini: which SQL database holds the account table.
// The password is never read from here; PostgreSQL takes it from libpq's password file.
#include <QString>
#include <QStringList>

namespace zul::settings {

class IniFile;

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
  // "SQLite <file>" or "PostgreSQL <name> on <host>:<port> as <user>", for the operator.
  QString Describe() const;
};

// Reads [Database] Driver, Name, Host, Port, User and StatementTimeoutMs from zul-server.ini (unknown keys are
// the known-settings check's business). A malformed value keeps its default and appends one
// message naming the file, the key and its line to `messages`, when given.
DatabaseSettings LoadDatabaseSettings(const IniFile& ini, const QString& path,
                                      QStringList* messages = nullptr);
// The same from the file at iniPath; a missing or unreadable file gives the defaults.
DatabaseSettings LoadDatabaseSettings(const QString& iniPath, QStringList* messages = nullptr);

}  // namespace zul::settings
