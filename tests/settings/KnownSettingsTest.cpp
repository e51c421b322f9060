/*
 * Holds the table of known settings against the checker and against the example files shipped with
 * the server. Check runs ini text through UnknownSettings and joins the warnings, so an empty
 * string means that nothing was objected to. The last test reads dist/zul-server.ini and the block
 * in README.md from the source tree, which ties both to the table: a new key or a changed default
 * has to be entered there too.
 */
#include "settings/KnownSettings.h"

#include <gtest/gtest.h>

#include <QFile>

#include "settings/IniFile.h"

namespace zul {
using namespace zul::settings;
namespace {

// The warnings, one a line.
std::string Check(const QByteArray& text) {
  IniFile ini;
  ini.Parse(text);
  return UnknownSettings(ini, "z.ini").join('\n').toStdString();
}

TEST(KnownSettings, EveryKnownKeyPassesInAnyLetterCase) {
  // Each key under its own header: a section given again reads as one.
  QByteArray text;
  QByteArray lower;
  for (const KnownSetting& s : KnownSettings()) {
    text += QByteArray("[") + s.Section + "]\n" + s.Key + "=" + s.Default + "\n";
    // The value is 1 for every key, whatever its default, so this pass is about names alone.
    lower += QByteArray("[") + QByteArray(s.Section).toLower() + "]\n" + QByteArray(s.Key).toUpper() + "=1\n";
  }
  // With an empty table the two checks below would pass without testing a thing.
  EXPECT_FALSE(KnownSettings().empty());
  EXPECT_EQ(Check(text), "");
  EXPECT_EQ(Check(lower), "");
}

TEST(KnownSettings, KeysOtherFeaturesReadAreKnown) {
  // Read by the store thread, the tickets and the upgrade.
  EXPECT_EQ(Check("[Database]\nStatementTimeoutMs=3000\n[Tickets]\nDirectory=t\n"
                  "[Upgrade]\nVersionFile=a\nDownfile=b\nAutoCheck=1\nVersion=2\nInstallPath=c\n"
                  "SetupFile=d\nPublisherKey=e\n"),
            "");
}

TEST(KnownSettings, EachMistakeIsOneLineNamingFileKeyAndLine) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"[Netwrk]\nKeepAliveMs=200\n", "z.ini: [Netwrk]: unknown section (line 1)"},
      {"[Network]\nKeepAlive=200\n", "z.ini: [Network] KeepAlive: unknown key (line 2)"},
      {"[ServerType]\ndbsize=1\ndbsize=2\n", "z.ini: [ServerType] dbsize: given again, line 2 is used (line 3)"},
      {"dbsize=1\n", "z.ini: dbsize: setting outside any section (line 1)"},
      {"[ServerType]\n\ndbsize 50\n", "z.ini: \"dbsize 50\" is not a setting, a section or a remark (line 3)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.text), c.line) << c.text;
}

// ZUL_SOURCE_DIR has to be a string literal, as it is pasted to the slash. A file that fails to
// open gives an empty array, which the caller's check for empty text also catches.
QByteArray SourceFile(const char* name) {
  QFile f(QStringLiteral(ZUL_SOURCE_DIR "/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

// The README's example: the indented block after its heading, blank lines inside it kept.
QByteArray ReadmeExample() {
  QByteArray out;
  bool on = false;
  for (const QByteArray& line : SourceFile("README.md").split('\n')) {
    if (line.contains("`zul-server.ini` (optional):")) {
      on = true;
    } else if (on && line.startsWith("      ")) {
      // The six blanks of indentation are cut off, so the text reads like a file of its own.
      out += line.mid(6) + '\n';
    } else if (on && !out.isEmpty() && !line.trimmed().isEmpty()) {
      // Only a line with text and less indentation ends the block, and only once something was
      // taken, so prose between heading and block does no harm.
      break;
    }
  }
  return out;
}

TEST(KnownSettings, TheShippedExamplesShowEveryKeyWithItsDefault) {
  const std::pair<const char*, QByteArray> examples[] = {
      {"dist/zul-server.ini", SourceFile("dist/zul-server.ini")},
      {"README.md", ReadmeExample()},
  };
  for (const auto& [name, text] : examples) {
    ASSERT_FALSE(text.isEmpty()) << name;
    IniFile ini;
    ini.Parse(text);
    // This finds keys the table does not know or that are given twice; the loop below finds keys
    // the example leaves out.
    EXPECT_EQ(UnknownSettings(ini, name).join('\n').toStdString(), "");
    for (const KnownSetting& s : KnownSettings()) {
      const auto value = ini.Value(QLatin1String(s.Section), QLatin1String(s.Key));
      EXPECT_EQ(value.value_or("(missing)").toStdString(), s.Default)
          << name << ": [" << s.Section << "] " << s.Key;
    }
  }
}

}  // namespace
}  // namespace zul
