#pragma once
// The maker's version file: line 1 "arx", line 3 the newest version number, line 4 "stop"
// while the service is stopped. Fewer than 100 bytes; lines end in CR LF, LF or CR.
#include <QByteArray>
#include <QString>

namespace zul::upgrade {

enum class VersionVerdict {
  None,         // not a usable version file: nothing is raised
  Newer,        // a newer version exists
  Current,      // this version is current
  NetworkStop,  // the service is stopped
};

inline constexpr qsizetype VersionFileLimit = 100;

VersionVerdict ParseVersionFile(const QByteArray& body, const QString& ownVersion);

}  // namespace zul::upgrade
