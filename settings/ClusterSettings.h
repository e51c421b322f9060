#pragma once
// Section [Cluster] of zul-server.ini: several servers on one PostgreSQL account table share
// logins, presence, friends, private messages and tickets. A [Cluster] Name key turns it on;
// left empty, the instance is named by the host name and the port.
#include <QString>

#include "settings/DatabaseSettings.h"
#include "settings/ServerSettings.h"

namespace zul::settings {

class IniFile;

struct ClusterSettings {
  bool Named = false;  // the [Cluster] Name key is present
  QString Name;        // as written; empty: host name and port

  // Only the service mode keeps its accounts in the table, and only PostgreSQL is shared.
  bool Runs(ServerMode mode, const DatabaseSettings& db) const {
    return Named && mode == ServerMode::Service && db.Kind == DatabaseSettings::Driver::Postgres;
  }
  QString InstanceName(quint16 port) const;
};

ClusterSettings LoadClusterSettings(const IniFile& ini);
ClusterSettings LoadClusterSettings(const QString& iniPath);

}  // namespace zul::settings
