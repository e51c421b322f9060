// [Upgrade] in zul-server.ini, and the check's place in the first activation.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "UpgradeTestSupport.h"
#include "settings/ActivationHooks.h"
#include "upgrade/UpgradeCheck.h"
#include "upgrade/UpgradeManager.h"
#include "upgrade/UpgradeSettings.h"

using namespace zul::upgrade;
using namespace zul::upgrade_test;

// A missing file is not an error: Load returns no messages and each default stands. A filled
// section then replaces them, and a third load covers relative folders. A fresh UpgradeSettings is
// used for each load, so no value can carry over from the one before.
TEST(UpgradeSettingsTest, DefaultsAndConfiguredValues) {
  QTemporaryDir dir;
  UpgradeSettings d;
  EXPECT_TRUE(d.Load(dir.filePath("missing.ini")).isEmpty());
  EXPECT_TRUE(d.VersionFile.isEmpty());
  EXPECT_TRUE(d.AutoCheck);
  EXPECT_EQ(d.Version, "2005061601");
  EXPECT_EQ(d.SetupFile, "setupDURORA.exe");
  EXPECT_TRUE(d.PublisherKey.isEmpty());
  EXPECT_EQ(d.MaxDownloadMB, 512);
  // With no InstallPath given, InstallFolder() falls back to the program's own folder.
  EXPECT_EQ(d.InstallFolder(), UpgradeSettings::ProgramFolder());

  const Keys keys;
  // The key is written in upper-case hex although PublicHex() gives lower case, so the comparison
  // with keys.Public below also shows that the case of the digits does not matter.
  WriteFile(dir.filePath("zul-server.ini"),
            "[Upgrade]\nVersionFile=http://updates.example/v.txt\n"
            "Downfile=https://updates.example/setup.cab\nAutoCheck=false\nVersion=2006010101\n"
            "InstallPath=" + dir.path().toUtf8() + "/inst\nSetupFile=setup.sh\nPublisherKey=" +
                keys.PublicHex().toUpper().toLatin1() + "\nMaxDownloadMB=64\n");
  UpgradeSettings s;
  EXPECT_TRUE(s.Load(dir.filePath("zul-server.ini")).isEmpty());
  EXPECT_EQ(s.VersionFile, "http://updates.example/v.txt");
  EXPECT_EQ(s.Downfile, "https://updates.example/setup.cab");
  EXPECT_FALSE(s.AutoCheck);
  EXPECT_EQ(s.Version, "2006010101");
  EXPECT_EQ(s.InstallFolder(), dir.path() + "/inst");
  EXPECT_EQ(s.SetupFile, "setup.sh");
  EXPECT_EQ(s.PublisherKey, keys.Public);
  EXPECT_EQ(s.MaxDownloadMB, 64);

  // A relative install folder is taken from the folder the server runs in.
  WriteFile(dir.filePath("zul-server.ini"), "[Upgrade]\nInstallPath=inst/../setup\n");
  UpgradeSettings r;
  EXPECT_TRUE(r.Load(dir.filePath("zul-server.ini"), "/srv/zul").isEmpty());
  // "inst/../setup" is joined to the second argument of Load and then tidied:
  // /srv/zul/inst/../setup becomes /srv/zul/setup.
  EXPECT_EQ(r.InstallFolder(), "/srv/zul/setup");
}

TEST(UpgradeSettingsTest, MalformedValuesKeepTheirDefaults) {
  QTemporaryDir dir;
  WriteFile(dir.filePath("zul-server.ini"),
            "[Upgrade]\nVersionFile=ftp://x/v.txt\nAutoCheck=maybe\nVersion=new\n"
            "SetupFile=../evil\nPublisherKey=abcd\nMaxDownloadMB=0\n");
  UpgradeSettings s;
  const QString ini = dir.filePath("zul-server.ini");
  // Capturing has to start before Load, because Load writes its messages to stderr while it runs.
  testing::internal::CaptureStderr();
  const QStringList messages = s.Load(ini);
  const std::string err = testing::internal::GetCapturedStderr();
  // Worded as every other setting's problem: the file as given, the key, its line.
  EXPECT_EQ(messages, (QStringList{
                          ini + ": [Upgrade] VersionFile: malformed value \"ftp://x/v.txt\", keeping \"\" (line 2)",
                          ini + ": [Upgrade] AutoCheck: malformed value \"maybe\", keeping true (line 3)",
                          ini + ": [Upgrade] Version: malformed value \"new\", keeping 2005061601 (line 4)",
                          ini + ": [Upgrade] SetupFile: malformed value \"../evil\", keeping setupDURORA.exe (line 5)",
                          ini + ": [Upgrade] PublisherKey: malformed value \"abcd\", keeping no key (nothing is "
                                "downloaded) (line 6)",
                          ini + ": [Upgrade] MaxDownloadMB: malformed value \"0\", keeping 512 (line 7)",
                      }));
  // The returned list and stderr must carry the same text, with one newline after each message,
  // the last included.
  EXPECT_EQ(err, (messages.join('\n') + '\n').toStdString());
  EXPECT_TRUE(s.VersionFile.isEmpty());
  EXPECT_TRUE(s.AutoCheck);
  EXPECT_EQ(s.Version, "2005061601");
  EXPECT_EQ(s.SetupFile, "setupDURORA.exe");
  EXPECT_TRUE(s.PublisherKey.isEmpty());
  EXPECT_EQ(s.MaxDownloadMB, 512);
}

TEST(UpgradeManagerTest, CheckRunsFirstAtTheFirstActivationOnly) {
  EnsureApp();
  zul::settings::ActivationHooks hooks;
  QStringList order;
  // This handler must be set before the manager is built: the manager joins only a handler that is
  // already there, as the end of this test shows.
  hooks.SetOnActivate([&](QObject*) { order << "server type"; });
  UpgradeSettings s;
  s.VersionFile = "http://127.0.0.1:9/v.txt";  // never answered: the check only has to start
  UpgradeCheck check(s);
  UpgradeManager manager(hooks, &check);
  hooks.Activate();
  EXPECT_TRUE(check.Busy());
  order << "after";
  // Aborting ends the first check, so that Busy() after the second activation can only be true if
  // a new check was started.
  check.Abort();
  hooks.Activate();
  EXPECT_FALSE(check.Busy());  // the second activation starts no check
  // The earlier handler still runs at both activations, with "after" recorded between them.
  EXPECT_EQ(order, (QStringList{"server type", "after", "server type"}));

  // Without a handler before it, the manager does not join.
  zul::settings::ActivationHooks empty;
  UpgradeManager alone(empty, &check);
  // The hook still converts to false, so building the manager left it unset.
  EXPECT_FALSE(static_cast<bool>(empty.OnActivate()));
}
