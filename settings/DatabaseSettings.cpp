/*
 * Turns the [Database] section into a DatabaseSettings that is usable whatever the file holds.
 * Loading starts from the struct's defaults and overwrites a field only when its text passes that
 * field's check; a refused text goes through one shared lambda that reports it with the default
 * being kept. DatabaseName() resolves an empty name by driver, and Describe() builds on it.
 */
#include "settings/DatabaseSettings.h"

#include "settings/IniFile.h"
#include "settings/KnownSettings.h"

namespace zul::settings {

QString DatabaseSettings::DatabaseName() const {
  if (!Name.isEmpty()) return Name;
  return Kind == Driver::Sqlite ? QStringLiteral("RAVAZE.db") : QStringLiteral("ravaze");
}

QString DatabaseSettings::Describe() const {
  if (Kind == Driver::Sqlite) return QStringLiteral("SQLite ") + DatabaseName();
  return QStringLiteral("PostgreSQL %1 on %2:%3 as %4")
      .arg(DatabaseName(), Host)
      .arg(Port)
      .arg(User.isEmpty() ? QStringLiteral("the default user") : User);
}

DatabaseSettings LoadDatabaseSettings(const IniFile& ini, const QString& path, QStringList* messages) {
  const QString section = QStringLiteral("Database");
  DatabaseSettings s;
  auto malformed = [&](const QString& key, const QString& value, const QString& kept) {
    if (messages) messages->append(MalformedSetting(ini, path, section, key, value, kept));
  };
  auto value = [&](const char* key) { return ini.Value(section, QString::fromLatin1(key)); };

  if (const auto v = value("Driver")) {
    const QString t = v->trimmed();
    if (t.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0) s.Kind = DatabaseSettings::Driver::Sqlite;
    else if (t.compare(QLatin1String("postgres"), Qt::CaseInsensitive) == 0) s.Kind = DatabaseSettings::Driver::Postgres;
    else malformed(QStringLiteral("Driver"), t, QStringLiteral("sqlite"));
  }
  if (const auto v = value("Name")) s.Name = v->trimmed();
  if (const auto v = value("Host")) {
    // An empty Host is refused, while an empty Name or User is stored, because for those two empty
    // means the driver's default.
    if (v->trimmed().isEmpty()) malformed(QStringLiteral("Host"), *v, s.Host);
    else s.Host = v->trimmed();
  }
  if (const auto v = value("Port")) {
    bool ok = false;
    const int port = v->trimmed().toInt(&ok);
    // The whole text must be a number: "5432x", "0" and "65536" are each reported and leave 5432
    // in place.
    if (ok && port > 0 && port <= 65535) s.Port = port;
    else malformed(QStringLiteral("Port"), *v, QString::number(s.Port));
  }
  if (const auto v = value("User")) s.User = v->trimmed();
  if (const auto v = value("StatementTimeoutMs")) {
    bool ok = false;
    const int ms = v->trimmed().toInt(&ok);
    // Both bounds are inclusive: 100 and 600000 are taken, 99 is refused and 3000 stays.
    if (ok && ms >= DatabaseSettings::MinStatementTimeoutMs && ms <= DatabaseSettings::MaxStatementTimeoutMs)
      s.StatementTimeoutMs = ms;
    else
      malformed(QStringLiteral("StatementTimeoutMs"), *v, QString::number(s.StatementTimeoutMs));
  }
  return s;
}

DatabaseSettings LoadDatabaseSettings(const QString& iniPath, QStringList* messages) {
  IniFile ini;
  // The load result can be ignored: a failed load leaves ini empty, so each lookup finds nothing
  // and the defaults stand.
  ini.Load(iniPath);
  return LoadDatabaseSettings(ini, iniPath, messages);
}

}  // namespace zul::settings
