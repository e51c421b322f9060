// The installer's header properties, its folders and the registry reader's uninstall lines.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "UpgradeTestSupport.h"
#include "settings/PriceStore.h"
#include "upgrade/InstallerRegistry.h"

using namespace zul::upgrade;
using namespace zul::upgrade_test;

namespace {

// Registry() only names a path in the test's own temporary folder; no file exists there until a
// test writes one or a reader creates a key.
struct InstallerRegistryTest : ::testing::Test {
  QTemporaryDir dir;
  QString Registry() const { return dir.filePath("registry.ini"); }
};

TEST_F(InstallerRegistryTest, HeaderPropertiesReadBackAsStored) {
  InstallerRegistry r(Registry());
  EXPECT_EQ(r.Header().Number, 1149428u);
  EXPECT_TRUE(r.InstallHeaderSet());
  EXPECT_EQ(r.InstallVersion(), "1.0.0.0");
  EXPECT_EQ(r.CompanyName(), "Company");
  EXPECT_EQ(r.CabCompressType(), CabCompression::MsZip);
  EXPECT_EQ(r.Writer().CompressionCode(), 1);

  // Four parts come back whatever goes in. "2.5" is padded with zeros, the "x" in "1.x.3.4" counts
  // as 0, and in "65537.2.3.4.5" the first part wraps at 16 bits (65537 - 65536 = 1) while the
  // fifth is dropped.
  const std::pair<const char*, const char*> versions[] = {
      {"2.5", "2.5.0.0"}, {"1.x.3.4", "1.0.3.4"}, {"65537.2.3.4.5", "1.2.3.4"}, {"", "0.0.0.0"}};
  for (const auto& [in, out] : versions) {
    r.SetInstallVersion(in);
    EXPECT_EQ(r.InstallVersion(), out) << in;
  }
  // A name that is too long is cut rather than refused: 70 characters go in and 63 come back.
  r.SetCompanyName(QString(70, 'c'));
  EXPECT_EQ(r.CompanyName(), QString(63, 'c'));
  r.SetProjectName("ZUL");
  EXPECT_EQ(r.ProjectName(), "ZUL");
  r.SetInstallHeaderSet(false);
  EXPECT_FALSE(r.InstallHeaderSet());
  EXPECT_EQ(r.Header().Marker, 200u);
  r.SetCabCompressType(CabCompression::Lzx);
  EXPECT_EQ(r.CabCompressType(), CabCompression::Lzx);
}

TEST_F(InstallerRegistryTest, FoldersFromTheSystemAndTheRegistryFile) {
  EXPECT_TRUE(InstallerRegistry::TempFolder().endsWith('/'));
  // Without a registry file only the closing slash is left; the second reading below shows the
  // same slash added to "/opt/programs".
  EXPECT_EQ(InstallerRegistry(Registry()).ProgramFilesFolder(), "/");
  WriteFile(Registry(),
            "[Environment]\nAChat=0000000000000000\n"
            "[SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\nProgramFilesDir=/opt/programs\n");
  EXPECT_EQ(InstallerRegistry(Registry()).ProgramFilesFolder(), "/opt/programs/");
}

TEST_F(InstallerRegistryTest, CreatingAKeyLogsEachMissingLevelOutermostFirst) {
  // SOFTWARE exists beforehand, so the log must start one level deeper, at \SOFTWARE\Arx.
  WriteFile(Registry(), "[SOFTWARE]\n");
  InstallerRegistry r(Registry());
  // A non-empty start value shows that the call overwrites it even when the registry holds nothing
  // for "Path".
  QString value = "stale";
  ASSERT_TRUE(r.ReadRegistryString(RegistryRoot::LocalMachine, "\\SOFTWARE\\Arx\\ZUL\\Client",
                                   value, true, "Path"));
  EXPECT_EQ(value, "");
  // One iireg line per created key, then one iirei line for the missing value. 2147483650 is
  // 0x80000002, the number Windows gives HKEY_LOCAL_MACHINE.
  EXPECT_EQ(r.UninstallLog(), (QStringList{"iireg=2147483650 \\SOFTWARE\\Arx",
                                           "iireg=2147483650 \\SOFTWARE\\Arx\\ZUL",
                                           "iireg=2147483650 \\SOFTWARE\\Arx\\ZUL\\Client",
                                           "iirei=2147483650 \\SOFTWARE\\Arx\\ZUL\\Client Path"}));
  // The keys now exist: a second reading logs only the value still missing.
  InstallerRegistry again(Registry());
  again.ReadRegistryString(RegistryRoot::LocalMachine, "\\SOFTWARE\\Arx\\ZUL\\Client", value, true,
                           "Path");
  EXPECT_EQ(again.UninstallLog(),
            QStringList{"iirei=2147483650 \\SOFTWARE\\Arx\\ZUL\\Client Path"});
  // Reading alone creates and logs nothing.
  InstallerRegistry reader(Registry());
  EXPECT_FALSE(reader.ReadRegistryString(RegistryRoot::CurrentUser, "\\Software\\None", value,
                                         false, "X"));
  EXPECT_TRUE(reader.UninstallLog().isEmpty());
  EXPECT_FALSE(ReadFile(Registry()).contains("HKEY_CURRENT_USER"));
}

TEST_F(InstallerRegistryTest, CreatingAKeyKeepsEveryOtherByteAndThePrices) {
  // The prices share the file: its bytes that are not UTF-8 and its CR LF stay as they are.
  const QByteArray before("; caf\xE9 \xFF\r\n[Environment]\r\nAChat=1027000000000000\r\nname=\xFF\xFE\r\n");
  ASSERT_TRUE(WriteFile(Registry(), before));
  InstallerRegistry r(Registry());
  QString value;
  ASSERT_TRUE(r.ReadRegistryString(RegistryRoot::LocalMachine, "\\SOFTWARE\\Arx", value, true, "Path"));
  // The file may only grow at its end: each missing level becomes an empty section after a blank
  // line, with the CR LF the file already uses. The missing value "Path" itself is not written.
  EXPECT_EQ(ReadFile(Registry()), before + "\r\n[SOFTWARE]\r\n\r\n[SOFTWARE\\Arx]\r\n");
  std::array<zul::Money, 4> prices{};
  QStringList refused;
  ASSERT_TRUE(zul::settings::PriceStore(Registry()).ReadPrices(prices, &refused));
  // The 16 hex digits hold four prices of four digits each, low byte first: 1027 is 0x2710, which
  // is 10000, and the other three groups are 0.
  EXPECT_EQ(prices, (std::array<zul::Money, 4>{10000, 0, 0, 0}));
  EXPECT_TRUE(refused.isEmpty()) << refused.join('\n').toStdString();
}

TEST_F(InstallerRegistryTest, ReaderPutsFilesUnderTheTargetPathOnly) {
  WriteFile(dir.filePath("c.cab"), StoredCabinet({{"sub\\f.txt", "data"}}));
  InstallerRegistry r(Registry());
  // ExtractTargetPath is still unset here, and the folder passed as the second argument must not
  // be used in its place.
  r.Reader().ExtractCabinet(dir.filePath("c.cab"), dir.filePath("ignored"));
  EXPECT_FALSE(QFile::exists(dir.filePath("ignored/sub/f.txt")));
  r.ExtractTargetPath = dir.filePath("target");
  r.Reader().ExtractCabinet(dir.filePath("c.cab"), dir.filePath("ignored"));
  // The same call now writes, but under ExtractTargetPath; the backslash in the stored name has
  // become a folder level.
  EXPECT_EQ(ReadFile(dir.filePath("target/sub/f.txt")), "data");
}

}  // namespace
