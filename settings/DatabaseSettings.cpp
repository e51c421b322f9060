#include "settings/DatabaseSettings.h"

#include <QSettings>
#include <cstdio>

namespace zul::settings {

namespace {
void Report(const QString& key, const QString& value) {
  std::fprintf(stderr, "zul-server.ini [Database] %s: malformed value \"%s\", default kept\n",
               key.toLocal8Bit().constData(), value.toLocal8Bit().constData());
}
}  // namespace

QString DatabaseSettings::DatabaseName() const {
  if (!Name.isEmpty()) return Name;
  return Kind == Driver::Sqlite ? QStringLiteral("RAVAZE.db") : QStringLiteral("ravaze");
}

DatabaseSettings LoadDatabaseSettings(QSettings& settings) {
  DatabaseSettings s;
  settings.beginGroup(QStringLiteral("Database"));
  if (settings.contains(QStringLiteral("Driver"))) {
    const QString v = settings.value(QStringLiteral("Driver")).toString().trimmed();
    if (v.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0) s.Kind = DatabaseSettings::Driver::Sqlite;
    else if (v.compare(QLatin1String("postgres"), Qt::CaseInsensitive) == 0) s.Kind = DatabaseSettings::Driver::Postgres;
    else Report(QStringLiteral("Driver"), v);
  }
  if (settings.contains(QStringLiteral("Name"))) s.Name = settings.value(QStringLiteral("Name")).toString().trimmed();
  if (settings.contains(QStringLiteral("Host"))) {
    const QString v = settings.value(QStringLiteral("Host")).toString().trimmed();
    if (v.isEmpty()) Report(QStringLiteral("Host"), v);
    else s.Host = v;
  }
  if (settings.contains(QStringLiteral("Port"))) {
    const QString v = settings.value(QStringLiteral("Port")).toString().trimmed();
    bool ok = false;
    const int port = v.toInt(&ok);
    if (ok && port > 0 && port <= 65535) s.Port = port;
    else Report(QStringLiteral("Port"), v);
  }
  if (settings.contains(QStringLiteral("StatementTimeoutMs"))) {
    const QString v = settings.value(QStringLiteral("StatementTimeoutMs")).toString().trimmed();
    bool ok = false;
    const int ms = v.toInt(&ok);
    if (ok && ms >= DatabaseSettings::MinStatementTimeoutMs && ms <= DatabaseSettings::MaxStatementTimeoutMs)
      s.StatementTimeoutMs = ms;
    else
      Report(QStringLiteral("StatementTimeoutMs"), v);
  }
  if (settings.contains(QStringLiteral("User"))) s.User = settings.value(QStringLiteral("User")).toString().trimmed();
  settings.endGroup();
  return s;
}

DatabaseSettings LoadDatabaseSettings(const QString& iniPath) {
  QSettings settings(iniPath, QSettings::IniFormat);
  return LoadDatabaseSettings(settings);
}

}  // namespace zul::settings
