/*
 * Checks the verdict ParseVersionFile gives for a downloaded body against the program's own
 * version. One table runs through newer, equal and older numbers, the stop word, line endings and
 * broken bodies. The last check instead spoils the own version.
 */
#include <gtest/gtest.h>

#include "upgrade/VersionFile.h"

using namespace zul::upgrade;

TEST(VersionFileTest, VerdictTable) {
  const QString own = "2005061601";
  // The text is 27 bytes long, so size must be at least that. 99 adds 72 spaces and 100 adds 73,
  // which pins the size limit between the two cases.
  const auto padded = [](qsizetype size) {
    QByteArray b = "arx\r\nZUL\r\n2005061602\r\nrun\r\n";
    return b + QByteArray(size - b.size(), ' ');
  };
  struct Case {
    const char* name;
    QByteArray body;
    VersionVerdict verdict;
  };
  const Case cases[] = {
      {"newer", "arx\r\nZUL\r\n2005061602\r\nrun\r\n", VersionVerdict::Newer},
      {"equal", "arx\r\nZUL\r\n2005061601\r\nrun\r\n", VersionVerdict::Current},
      {"older", "arx\nZUL\n2005061500\nrun\n", VersionVerdict::Current},
      {"STOP wins over newer", "arx\r\nZUL\r\n2099010101\r\nSTOP\r\n", VersionVerdict::NetworkStop},
      {"CR only", "arx\rZUL\r2005061602\rrun", VersionVerdict::Newer},
      {"capital ARX", "ARX\r\nZUL\r\n2005061602\r\nrun\r\n", VersionVerdict::None},
      {"three lines", "arx\r\nZUL\r\n2005061602", VersionVerdict::None},
      {"three ended lines", "arx\r\nZUL\r\n2005061602\r\n", VersionVerdict::None},
      {"three LF-ended lines", "arx\nZUL\n2005061602\n", VersionVerdict::None},
      {"an empty fourth line", "arx\r\nZUL\r\n2005061602\r\n\r\n", VersionVerdict::Newer},
      {"not a number", "arx\r\nZUL\r\nsoon\r\nrun\r\n", VersionVerdict::None},
      {"past 32 bits", "arx\r\nZUL\r\n9999999999\r\nrun\r\n", VersionVerdict::None},
      {"100 bytes", padded(100), VersionVerdict::None},
      {"99 bytes", padded(99), VersionVerdict::Newer},
  };
  // The case name is printed on failure, since the loop gives each case the same source line.
  for (const Case& c : cases) EXPECT_EQ(ParseVersionFile(c.body, own), c.verdict) << c.name;
  EXPECT_EQ(ParseVersionFile("arx\r\nZUL\r\n5\r\nrun\r\n", "not a version"), VersionVerdict::None);
}
