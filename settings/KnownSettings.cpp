/*
 * Checks an INI file's names against one table and words the messages about settings.
 * UnknownSettings() walks the entries in file order and sorts each by kind, asking KnownSection()
 * and KnownKey() about headers and settings. SettingProblem() gives messages their common shape,
 * and MalformedSetting() builds on it for loaders that refuse a value. Nothing here changes the
 * file or stops at the first problem; each finding becomes one text in the returned list.
 */
#include "settings/KnownSettings.h"

#include "settings/IniFile.h"

namespace zul::settings {

namespace {

// A section counts as known only through its rows here, so removing its last row makes its header
// be reported too. The lookups scan the whole table, so the order of rows carries no meaning. The
// checks in this file never look at the default column.
constexpr KnownSetting Table[] = {
    {"ServerType", "product_type", "package"},
    {"ServerType", "connections", "50"},
    {"ServerType", "dbsize", "50"},
    {"ServerType", "Caption", "ZUL Free Server 2.0"},
    {"Registry", "File", "registry.ini"},
    {"Tickets", "Directory", ""},
    // The example ships it off; without the key the server keeps 5820367253085.
    {"Tickets", "BuiltinCode", ""},
    {"Orders", "KeyFile", "orders.key"},
    {"Network", "KeepAliveMs", "200"},
    {"Limits", "FailedLoginsPerConnection", "5"},
    {"Limits", "FailedLoginsPerAddressPerMinute", "20"},
    {"Limits", "FailedLoginsPerPrefixPerMinute", "60"},
    {"Limits", "AccountsPerAddressPerHour", "10"},
    {"Limits", "PendingConnectionsPerAddress", "64"},
    {"Limits", "PendingConnectionsPerPrefix", "256"},
    {"Limits", "PasswordChecksPerSecond", "50"},
    {"Limits", "PageBytesPerPage", "2097152"},
    {"Limits", "ContentBytesPerRoom", "8388608"},
    {"Limits", "EventBytesPerRoom", "99999"},
    {"Limits", "FriendRequestsPerAccount", "100"},
    {"Limits", "QueuedStoreRequests", "64"},
    {"Limits", "QueuedClusterEvents", "256"},
    {"Limits", "QueuedBytesPerConnection", "16777216"},
    {"Limits", "HoldBackSendersAboveBytes", "1048576"},
    {"Limits", "ResumeSendersBelowBytes", "262144"},
    {"Admin", "MetricsListen", ""},
    {"Database", "Driver", "sqlite"},
    {"Database", "Name", "RAVAZE.db"},
    {"Database", "Host", "localhost"},
    {"Database", "Port", "5432"},
    {"Database", "User", ""},
    {"Database", "StatementTimeoutMs", "3000"},
    {"Cluster", "Enabled", "false"},
    {"Cluster", "Name", ""},
    {"Upgrade", "VersionFile", ""},
    {"Upgrade", "Downfile", ""},
    {"Upgrade", "AutoCheck", "true"},
    {"Upgrade", "Version", "2005061601"},
    {"Upgrade", "InstallPath", ""},
    {"Upgrade", "SetupFile", "setupDURORA.exe"},
    {"Upgrade", "PublisherKey", ""},
    {"Upgrade", "MaxDownloadMB", "512"},
};

bool KnownSection(const QString& section) {
  for (const KnownSetting& s : Table)
    if (IniFile::SameName(section, QLatin1String(s.Section))) return true;
  return false;
}

bool KnownKey(const QString& section, const QString& key) {
  for (const KnownSetting& s : Table)
    if (IniFile::SameName(section, QLatin1String(s.Section)) &&
        IniFile::SameName(key, QLatin1String(s.Key)))
      return true;
  return false;
}

}  // namespace

std::span<const KnownSetting> KnownSettings() { return Table; }

QString SettingProblem(const QString& path, const QString& section, const QString& key, int line,
                       const QString& problem) {
  QString text = path + QStringLiteral(": [") + section + u']';
  // The key is empty when the problem concerns the section itself.
  if (!key.isEmpty()) text += u' ' + key;
  text += QStringLiteral(": ") + problem;
  // LineOf() gives 0 for a key that is absent, and the line suffix is then left out.
  if (line > 0) text += QStringLiteral(" (line %1)").arg(line);
  return text;
}

QString MalformedSetting(const IniFile& ini, const QString& path, const QString& section,
                         const QString& key, const QString& value, const QString& kept) {
  // LineOf() finds the same first occurrence that IniFile::Value() reads, so the line named is the
  // one the refused value came from. The two-argument arg() fills both places in one pass, so a
  // "%2" inside the value stays as text.
  return SettingProblem(path, section, key, ini.LineOf(section, key),
                        QStringLiteral("malformed value \"%1\", keeping %2").arg(value, kept));
}

namespace {

QString UnreadableLine(const QString& path, const IniFile::Entry& e) {
  return path + QStringLiteral(": \"%1\" is not a setting, a section or a remark (line %2)")
                    .arg(e.text)
                    .arg(e.line);
}

}  // namespace

QStringList UnreadableLines(const IniFile& ini, const QString& path) {
  QStringList out;
  for (const IniFile::Entry& e : ini.Entries())
    if (e.kind == IniFile::Entry::Kind::Other) out.append(UnreadableLine(path, e));
  return out;
}

QStringList UnknownSettings(const IniFile& ini, const QString& path) {
  QStringList out;
  for (const IniFile::Entry& e : ini.Entries()) {
    switch (e.kind) {
      // A header is judged each time it occurs, so an unknown section given twice is reported
      // twice.
      case IniFile::Entry::Kind::Header:
        if (!KnownSection(e.section))
          out.append(SettingProblem(path, e.section, {}, e.line, QStringLiteral("unknown section")));
        break;
      case IniFile::Entry::Kind::Setting:
        // Keys of an unknown section were reported with it.
        if (e.section.isEmpty())
          out.append(path + QStringLiteral(": %1: setting outside any section (line %2)")
                                .arg(e.key)
                                .arg(e.line));
        else if (!KnownSection(e.section))
          break;
        else if (!KnownKey(e.section, e.key))
          out.append(SettingProblem(path, e.section, e.key, e.line, QStringLiteral("unknown key")));
        else if (const int first = ini.LineOf(e.section, e.key); first != e.line)
          out.append(SettingProblem(path, e.section, e.key, e.line,
                                    QStringLiteral("given again, line %1 is used").arg(first)));
        break;
      case IniFile::Entry::Kind::Other:
        out.append(UnreadableLine(path, e));
        break;
    }
  }
  return out;
}

}  // namespace zul::settings
