#include "settings/KnownSettings.h"

#include <gtest/gtest.h>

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
    lower += QByteArray("[") + QByteArray(s.Section).toLower() + "]\n" + QByteArray(s.Key).toUpper() + "=1\n";
  }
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

}  // namespace
}  // namespace zul
