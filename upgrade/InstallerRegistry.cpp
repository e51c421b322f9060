/*
 * Holds an installer's header fields and connects them with registry access and the cabinet reader
 * and writer. The constructor reads the program files folder, selects MsZip for the writer and
 * installs a copy handler that sends extracted files to ExtractTargetPath. The setters convert
 * text to the header's limited fields.
 */
#include "upgrade/InstallerRegistry.h"

#include <QDir>

namespace zul::upgrade {

namespace {

// Latin-1 has one byte per character, so the cut at NameLimit cannot split one.
QByteArray ShortString(const QString& text) {
  return text.toLatin1().left(InstallHeader::NameLimit);
}

}  // namespace

InstallerRegistry::InstallerRegistry(QString registryPath) : registry_(std::move(registryPath)) {
  // Goes through registry_, which therefore has to be constructed first.
  programFiles_ = ReadProgramFilesFolder();
  writer_.SetCompressionType(CabCompression::MsZip);
  reader_.OnCopyFile = [this](const CabinetReader::FileInfo& file, QString& destination, bool&) {
    // The path is read for each file, so it can be set after construction. While it is empty the
    // destination is emptied too, which makes the reader skip the file.
    destination = ExtractTargetPath.isEmpty()
                      ? QString()
                      : QDir(ExtractTargetPath).filePath(file.SourceName);
  };
}

QString InstallerRegistry::ReadProgramFilesFolder() {
  QString folder;
  ReadRegistryString(RegistryRoot::LocalMachine,
                     QStringLiteral("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"), folder, false,
                     QStringLiteral("ProgramFilesDir"));
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder;
}

QString InstallerRegistry::TempFolder() {
  QString t = QDir::tempPath();
  if (!t.endsWith(u'/')) t += u'/';
  return t;
}

bool InstallerRegistry::ReadRegistryString(RegistryRoot root, const QString& keyPath,
                                           QString& value, bool create, const QString& name) {
  return registry_.ReadRegistryString(root, keyPath, value, create, name, uninstall_);
}

void InstallerRegistry::SetInstallHeaderSet(bool set) {
  header_.Marker = set ? InstallHeader::MarkerSet : InstallHeader::MarkerNotSet;
}

void InstallerRegistry::SetCompanyName(const QString& name) {
  header_.CompanyName = ShortString(name);
}

void InstallerRegistry::SetProjectName(const QString& name) {
  header_.ProjectName = ShortString(name);
}

QString InstallerRegistry::InstallVersion() const {
  QStringList parts;
  for (uint16_t n : header_.Version) parts.append(QString::number(n));
  return parts.join(u'.');
}

// Fills every field of the version: missing or non-numeric pieces become 0 and extra ones are
// ignored. Numbers keep their low 16 bits, so "70000" is stored as 4464.
void InstallerRegistry::SetInstallVersion(const QString& text) {
  const QStringList pieces = text.split(u'.');
  for (size_t i = 0; i < header_.Version.size(); ++i) {
    bool ok = false;
    const qlonglong n = static_cast<qsizetype>(i) < pieces.size()
                            ? pieces[static_cast<qsizetype>(i)].trimmed().toLongLong(&ok)
                            : 0;
    header_.Version[i] = ok ? static_cast<uint16_t>(n & 0xFFFF) : 0;
  }
}

void InstallerRegistry::SetCabCompressType(CabCompression t) { writer_.SetCompressionType(t); }

}  // namespace zul::upgrade
