#pragma once
// Section [Upgrade] of zul-server.ini: where the version file and the download are, this
// server's version, where the download goes, the program it holds, and the publisher's key
// a download must be signed with.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zul::upgrade {

struct UpgradeSettings {
  QString VersionFile;  // URL; empty: no request is made
  QString Downfile;     // URL
  bool AutoCheck = true;
  QString Version = QStringLiteral("2005061601");
  QString InstallPath;  // empty: DefaultInstallPath
  // --install-path; empty: the folder of the running program.
  QString DefaultInstallPath;
  QString SetupFile = QStringLiteral("setupDURORA.exe");
  QByteArray PublisherKey;  // 32 bytes of Ed25519 public key; empty: nothing is downloaded
  // A longer download is refused from its announced length, or cut once it passes this.
  int MaxDownloadMB = 512;
  static constexpr int MaxDownloadMBLimit = 1 << 20;

  // Reads [Upgrade] from path; a missing file or section keeps every default. A malformed
  // value keeps its default and gives one message naming the file, the key and its line
  // (also on standard error). A relative InstallPath is taken from workingDir (empty: the
  // current directory).
  QStringList Load(const QString& path, const QString& workingDir = {});

  // InstallPath, DefaultInstallPath, or the folder of the running program, without a
  // trailing "/".
  QString InstallFolder() const;
  static QString ProgramFolder();
};

}  // namespace zul::upgrade
