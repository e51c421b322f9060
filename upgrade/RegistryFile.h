#pragma once
// Registry keys and string values kept in an INI file (registry.ini, beside the prices): a
// key of the machine-wide root is the section named by its path without the leading
// backslash ("SOFTWARE\Microsoft\Windows\CurrentVersion"); a key of another root has the
// root's name in front ("HKEY_CURRENT_USER\Software\..."). Names compare without regard to
// letter case, as registry names do.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace zul::upgrade {

enum class RegistryRoot : uint32_t {
  ClassesRoot = 0x80000000u,
  CurrentUser = 0x80000001u,
  LocalMachine = 0x80000002u,
  Users = 0x80000003u,
};

class RegistryFile {
 public:
  explicit RegistryFile(QString path) : path_(std::move(path)) {}

  // Reads the string value `name` of key `keyPath` (empty when the key or value is absent).
  // With create set, the missing keys of the path are created and each is logged to
  // uninstallLog, outermost first, as "iireg=<root> <prefix>"; a missing value is logged as
  // "iirei=<root> <keyPath> <name>" (the value itself is not created). Returns false when
  // the key is absent and could not be created.
  bool ReadRegistryString(RegistryRoot root, const QString& keyPath, QString& value, bool create,
                          const QString& name, QStringList& uninstallLog) const;

  static QString SectionFor(RegistryRoot root, const QString& keyPath);

 private:
  QString path_;
};

}  // namespace zul::upgrade
