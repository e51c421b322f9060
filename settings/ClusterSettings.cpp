/*
 * Reads the [Cluster] section and decides whether this process takes part in a cluster. Loading
 * starts from the defaults and changes only what parses; Runs() then weighs the Enabled flag
 * against the server mode and the database driver, so Enabled alone is not enough.
 */
#include "settings/ClusterSettings.h"

#include <QSysInfo>

#include "settings/IniFile.h"
#include "settings/KnownSettings.h"
#include "settings/ServerSettings.h"

namespace zul::settings {

bool ClusterSettings::Runs(ServerMode mode, const DatabaseSettings& db) const {
  return Enabled && mode == ServerMode::Service && db.Kind == DatabaseSettings::Driver::Postgres;
}

QString ClusterSettings::InstanceName(quint16 port) const {
  if (!Name.isEmpty()) return Name;
  return QSysInfo::machineHostName() + u':' + QString::number(port);
}

ClusterSettings LoadClusterSettings(const IniFile& ini, const QString& path, QStringList* messages) {
  const QString section = QStringLiteral("Cluster");
  ClusterSettings s;
  if (const auto v = ini.Value(section, QStringLiteral("Enabled"))) {
    const QString t = v->trimmed().toLower();
    // Enabled is already false here, so only the true spellings assign; "false" and "0" are
    // matched merely to keep them from being reported.
    if (t == QLatin1String("true") || t == QLatin1String("1")) s.Enabled = true;
    else if (t != QLatin1String("false") && t != QLatin1String("0") && messages)
      messages->append(MalformedSetting(ini, path, section, QStringLiteral("Enabled"), *v, QStringLiteral("false")));
  }
  // An empty Name is accepted without a message, since InstanceName() then builds one from host
  // and port.
  if (const auto v = ini.Value(section, QStringLiteral("Name"))) s.Name = v->trimmed();
  return s;
}

ClusterSettings LoadClusterSettings(const QString& iniPath) {
  IniFile ini;
  ini.Load(iniPath);
  return LoadClusterSettings(ini, iniPath);
}

}  // namespace zul::settings
