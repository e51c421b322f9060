#pragma once
// The installer's settings and services: the installation header, the folders an
// installation needs (the temporary folder, the program-files folder from the registry
// file), the registry reader that logs what an installation creates, and a cabinet reader
// and writer set up for the installer's archives. Main thread only.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "upgrade/CabinetReader.h"
#include "upgrade/CabinetWriter.h"
#include "upgrade/RegistryFile.h"

namespace zul::upgrade {

// The installation header, as an installer stores it.
struct InstallHeader {
  static constexpr uint32_t HeaderNumber = 1149428;  // 0x001189F4, stored unchanged
  static constexpr uint32_t MarkerSet = 100;
  static constexpr uint32_t MarkerNotSet = 200;
  static constexpr int NameLimit = 63;  // a length byte and up to 63 characters

  uint32_t Number = HeaderNumber;
  uint32_t Marker = MarkerSet;
  QByteArray CompanyName = "Company";  // single-byte text
  QByteArray ProjectName = "Project";
  std::array<uint16_t, 4> Version{1, 0, 0, 0};  // major, minor, release, build
};

class InstallerRegistry {
 public:
  // registryPath: the registry file (registry.ini).
  explicit InstallerRegistry(QString registryPath);

  bool InstallHeaderSet() const { return header_.Marker == InstallHeader::MarkerSet; }
  void SetInstallHeaderSet(bool set);
  QString CompanyName() const { return QString::fromLatin1(header_.CompanyName); }
  void SetCompanyName(const QString& name);
  QString ProjectName() const { return QString::fromLatin1(header_.ProjectName); }
  void SetProjectName(const QString& name);
  QString InstallVersion() const;
  // Up to four "."-separated decimal numbers, each cut to 16 bits; a piece that is not a
  // number, or is missing, is 0.
  void SetInstallVersion(const QString& text);
  CabCompression CabCompressType() const { return writer_.CompressionType(); }
  void SetCabCompressType(CabCompression t);
  bool DivXActive = false;

  const InstallHeader& Header() const { return header_; }
  // The keys and values the registry reader created, as uninstall lines.
  const QStringList& UninstallLog() const { return uninstall_; }
  // Read once, at construction.
  QString ProgramFilesFolder() const { return programFiles_; }
  // The system's temporary folder, ending in "/".
  static QString TempFolder();

  bool ReadRegistryString(RegistryRoot root, const QString& keyPath, QString& value, bool create,
                          const QString& name);

  // Where the reader puts every file: this folder joined with the file's stored name;
  // empty (the default) skips every file.
  QString ExtractTargetPath;
  CabinetReader& Reader() { return reader_; }
  CabinetWriter& Writer() { return writer_; }

  static constexpr const char* UninstallInfoFile = "UninstallInfo.dat";
  static constexpr const char* InstallerFile = "Installer.exe";

 private:
  QString ReadProgramFilesFolder();

  RegistryFile registry_;
  InstallHeader header_;
  QStringList uninstall_;
  QString programFiles_;
  CabinetReader reader_;
  CabinetWriter writer_;
};

}  // namespace zul::upgrade
