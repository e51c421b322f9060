#include "settings/ClusterSettings.h"

#include <QSysInfo>

#include "settings/IniFile.h"

namespace zul::settings {

QString ClusterSettings::InstanceName(quint16 port) const {
  if (!Name.isEmpty()) return Name;
  return QSysInfo::machineHostName() + u':' + QString::number(port);
}

ClusterSettings LoadClusterSettings(const IniFile& ini) {
  ClusterSettings s;
  if (const auto v = ini.Value(QStringLiteral("Cluster"), QStringLiteral("Name"))) {
    s.Named = true;
    s.Name = v->trimmed();
  }
  return s;
}

ClusterSettings LoadClusterSettings(const QString& iniPath) {
  IniFile ini;
  ini.Load(iniPath);
  return LoadClusterSettings(ini);
}

}  // namespace zul::settings
