#include "accounts/AccountDatabase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <atomic>

namespace zul::accounts {

namespace {
QString NewConnectionName() {
  static std::atomic<int> next{0};
  return QStringLiteral("zul-accounts-%1").arg(next++);
}

// Column kinds of the account table; RequestBackup holds raw bytes.
const char* const SqliteVusers =
    "CREATE TABLE IF NOT EXISTS VUSERS ("
    " ID TEXT PRIMARY KEY NOT NULL, Pass TEXT, Coin NUMERIC, ServiceStart DATE,"
    " ServiceEnd TIMESTAMP, ServiceOn BOOLEAN, Email TEXT, AccountActivated BOOLEAN,"
    " ActivateCode TEXT, Nickname TEXT, ResellerCode TEXT, FriendList TEXT, RequestBackup BLOB)";
const char* const PostgresVusers =
    "CREATE TABLE IF NOT EXISTS VUSERS ("
    " ID VARCHAR(255) PRIMARY KEY, Pass TEXT, Coin NUMERIC(19,4), ServiceStart DATE,"
    " ServiceEnd TIMESTAMP, ServiceOn BOOLEAN, Email TEXT, AccountActivated BOOLEAN,"
    " ActivateCode TEXT, Nickname TEXT, ResellerCode TEXT, FriendList TEXT, RequestBackup BYTEA)";
}  // namespace

const std::array<const char*, 10> AccountDatabase::RequiredColumns{
    "ID", "Pass", "Coin", "ServiceEnd", "ServiceOn", "Email", "AccountActivated", "Nickname",
    "FriendList", "RequestBackup"};

QStringList AccountDatabase::MissingColumns(const QSqlDatabase& db) {
  // Column names compare without case: PostgreSQL folds unquoted names to lower case. The
  // columns come from a query, since the drivers' table look-up differs on the name's case.
  QSqlQuery q(db);
  const QSqlRecord columns =
      q.exec(QStringLiteral("SELECT * FROM VUSERS WHERE 1 = 0")) ? q.record() : QSqlRecord();
  QStringList missing;
  for (const char* name : RequiredColumns)
    if (columns.indexOf(QString::fromLatin1(name)) < 0) missing.append(QString::fromLatin1(name));
  return missing;
}

AccountDatabase::AccountDatabase() : connectionName_(NewConnectionName()) {}

AccountDatabase::~AccountDatabase() {
  Close();
  if (QSqlDatabase::contains(connectionName_)) QSqlDatabase::removeDatabase(connectionName_);
}

bool AccountDatabase::Open(const settings::DatabaseSettings& settings) {
  Close();
  settings_ = settings;
  {
    QSqlDatabase db = QSqlDatabase::contains(connectionName_)
                          ? QSqlDatabase::database(connectionName_, false)
                          : QSqlDatabase::addDatabase(IsPostgres() ? QStringLiteral("QPSQL")
                                                                   : QStringLiteral("QSQLITE"),
                                                      connectionName_);
    if (db.driverName() != (IsPostgres() ? QLatin1String("QPSQL") : QLatin1String("QSQLITE"))) {
      db = QSqlDatabase();
      QSqlDatabase::removeDatabase(connectionName_);
      db = QSqlDatabase::addDatabase(IsPostgres() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                     connectionName_);
    }
    if (!db.isValid()) {
      lastError_ = QStringLiteral("SQL driver not available");
      return false;
    }
    db.setDatabaseName(settings.DatabaseName());
    if (IsPostgres()) {
      db.setHostName(settings.Host);
      db.setPort(settings.Port);
      if (!settings.User.isEmpty()) db.setUserName(settings.User);
      // libpq counts whole seconds, at least 2.
      const int seconds = std::max(2, (settings.StatementTimeoutMs + 999) / 1000);
      // Part of every connection, so a reconnect keeps it too.
      db.setConnectOptions(QStringLiteral("connect_timeout=%1;options='-c statement_timeout=%2'")
                               .arg(seconds)
                               .arg(settings.StatementTimeoutMs));
    } else {
      db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.open()) {
      lastError_ = db.lastError().text();
      return false;
    }
  }
  if (!IsPostgres() && !SqliteAddsWhereItStores()) {
    Close();
    return false;
  }
  if (!CreateTables()) {
    Close();
    return false;
  }
  // A table made by an older or foreign schema would fail query by query later.
  if (const QStringList missing = MissingColumns(Database()); !missing.isEmpty()) {
    lastError_ = QStringLiteral("the table VUSERS lacks the columns ") + missing.join(QStringLiteral(", "));
    Close();
    return false;
  }
  open_ = true;
  broken_ = false;
  return true;
}

bool AccountDatabase::SqliteAddsWhereItStores() {
  // A balance is changed by UPDATE ... RETURNING, which SQLite has since 3.35.
  QSqlQuery q(Database());
  if (!q.exec(QStringLiteral("SELECT sqlite_version()")) || !q.next()) {
    lastError_ = q.lastError().text();
    return false;
  }
  const QString version = q.value(0).toString();
  const QStringList parts = version.split(QLatin1Char('.'));
  const int major = parts.value(0).toInt(), minor = parts.value(1).toInt();
  if (major > 3 || (major == 3 && minor >= 35)) return true;
  lastError_ = QStringLiteral("SQLite %1 is too old for the account table: 3.35 or later is needed").arg(version);
  return false;
}

bool AccountDatabase::CreateTables() {
  QSqlDatabase db = Database();
  QSqlQuery q(db);
  if (!IsPostgres()) {
    // Every write is on disk when the operation returns. Write-ahead logging: an operator's
    // sqlite3 or a backup reading the file meanwhile holds up no write of the server.
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
  } else {
    q.exec(QStringLiteral("SET client_min_messages = warning"));  // no notice when VUSERS exists

  }
  return CreateTable(db, "VUSERS", IsPostgres() ? PostgresVusers : SqliteVusers, lastError_);
}

bool AccountDatabase::CreateTable(const QSqlDatabase& db, const char* table, const char* create,
                                  QString& error) {
  // IF NOT EXISTS does not cover a creator whose transaction is still open: PostgreSQL then
  // refuses ours once the other commits ("duplicate key value violates unique constraint
  // pg_type_typname_nsp_index", or "already exists"), and by then the table is there.
  for (int attempt = 0; attempt < 3; ++attempt) {
    QSqlQuery q(db);
    if (q.exec(QString::fromLatin1(create))) return true;
    error = q.lastError().text();
    QSqlQuery look(db);
    if (look.exec(QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(QString::fromLatin1(table))))
      return true;
  }
  return false;
}

void AccountDatabase::Close() {
  open_ = false;
  broken_ = false;
  if (QSqlDatabase::contains(connectionName_)) {
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    db.close();
  }
}

bool AccountDatabase::IsOpen() const { return open_; }

QSqlDatabase AccountDatabase::Database() const { return QSqlDatabase::database(connectionName_, false); }

bool AccountDatabase::EnsureConnected() {
  if (!open_) return false;
  if (!broken_) return true;
  QSqlDatabase db = Database();
  db.close();
  if (!db.open()) return false;
  broken_ = false;
  return true;
}

}  // namespace zul::accounts
