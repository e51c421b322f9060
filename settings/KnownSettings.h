#pragma once
// Every section and key zul-server.ini may hold, in one table, so a misspelt name is caught
// wherever it was meant to go. A feature that adds a setting adds its row here.
#include <QString>
#include <QStringList>
#include <span>

namespace zul::settings {

class IniFile;

struct KnownSetting {
  const char* Section;
  const char* Key;
  const char* Default;  // as the example configuration shows it; empty: none
};

std::span<const KnownSetting> KnownSettings();

// One line per section or key the table does not hold, per line that is not a setting, and
// per key given twice (the first is used): "<file>: [Section] Key: ... (line N)".
QStringList UnknownSettings(const IniFile& ini, const QString& path);

// "<file>: "<text>" is not a setting, a section or a remark (line N)", one per such line of
// ini, in file order: what any of the server's INI files warns about a line it cannot read.
QStringList UnreadableLines(const IniFile& ini, const QString& path);

// The text of a problem with one setting, naming file, section, key and line.
QString SettingProblem(const QString& path, const QString& section, const QString& key, int line,
                       const QString& problem);

// A value that does not parse and is replaced by `kept`, worded as SettingProblem with the
// line the key is on in ini.
QString MalformedSetting(const IniFile& ini, const QString& path, const QString& section,
                         const QString& key, const QString& value, const QString& kept);

}  // namespace zul::settings
