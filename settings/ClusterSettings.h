#pragma once
// Section [Cluster] of zul-server.ini: several servers on one PostgreSQL account table share
// logins, presence, friends, private messages and tickets. [Cluster] Enabled turns it on;
// [Cluster] Name names the instance, by default its host name and port.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "settings/DatabaseSettings.h"

namespace zul::settings {

class IniFile;
enum class ServerMode : uint8_t;

struct ClusterSettings {
  bool Enabled = false;
  QString Name;  // as written; empty: host name and port

  // Only the service mode keeps its accounts in the table, and only PostgreSQL is shared.
  bool Runs(ServerMode mode, const DatabaseSettings& db) const;
  QString InstanceName(quint16 port) const;
};

// A malformed Enabled keeps it off and appends one message naming the file, the key and its
// line to `messages`, when given.
ClusterSettings LoadClusterSettings(const IniFile& ini, const QString& path, QStringList* messages = nullptr);
ClusterSettings LoadClusterSettings(const QString& iniPath);

}  // namespace zul::settings
