/*
 * Turns registry keys into sections of an INI file and reads string values from them. A read loads
 * the file afresh, finds which keys along the path lack a section, adds and saves them if the
 * caller asked for creation, and then looks up the value.
 */
#include "upgrade/RegistryFile.h"

#include "settings/IniFile.h"

namespace zul::upgrade {

namespace {

QString RootName(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot: return QStringLiteral("HKEY_CLASSES_ROOT");
    case RegistryRoot::CurrentUser: return QStringLiteral("HKEY_CURRENT_USER");
    case RegistryRoot::LocalMachine: return QStringLiteral("HKEY_LOCAL_MACHINE");
    case RegistryRoot::Users: return QStringLiteral("HKEY_USERS");
  }
  return QString::number(static_cast<uint32_t>(root));
}

}  // namespace

QString RegistryFile::SectionFor(RegistryRoot root, const QString& keyPath) {
  QString path = keyPath;
  while (path.startsWith(u'\\')) path.remove(0, 1);
  while (path.endsWith(u'\\')) path.chop(1);
  if (root == RegistryRoot::LocalMachine) return path;
  return path.isEmpty() ? RootName(root) : RootName(root) + u'\\' + path;
}

bool RegistryFile::ReadRegistryString(RegistryRoot root, const QString& keyPath, QString& value,
                                      bool create, const QString& name,
                                      QStringList& uninstallLog) const {
  value.clear();
  settings::IniFile ini;
  // A file that exists but cannot be read is never written over.
  const bool readable = ini.Load(path_) != settings::IniFile::LoadResult::Unreadable;
  const QString rootText = QString::number(static_cast<uint32_t>(root));
  const auto exists = [&](const QString& key) { return ini.HasSection(SectionFor(root, key)); };

  QStringList missing;
  if (create && keyPath.size() > 1) {
    // The first character is never a separator, so a leading backslash has no line.
    QString prefix = keyPath.left(1);
    // Each separator closes one prefix: for A\B\C the loop tests A and A\B, and the full path is
    // tested after it.
    for (qsizetype i = 1; i < keyPath.size(); ++i) {
      if (keyPath[i] == u'\\' && !exists(prefix)) missing.append(prefix);
      prefix += keyPath[i];
    }
    if (!exists(keyPath)) missing.append(keyPath);
  }

  const QString section = SectionFor(root, keyPath);
  if (!ini.HasSection(section)) {
    if (!create || !readable) return false;
    for (const QString& key : missing) ini.AddSection(SectionFor(root, key));
    ini.AddSection(section);
    if (!ini.Save(path_)) return false;
  }
  // Logged only after the save went through: a failed write returns earlier and leaves the log as
  // it was.
  for (const QString& key : missing)
    uninstallLog.append(QStringLiteral("iireg=") + rootText + u' ' + key);

  const auto v = ini.Value(section, name);
  if (create && !v)
    uninstallLog.append(QStringLiteral("iirei=") + rootText + u' ' + keyPath + u' ' + name);
  if (v) value = *v;
  return true;
}

}  // namespace zul::upgrade
