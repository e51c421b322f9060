// The version check and the signed download against a local HTTP server: what is raised,
// what is started, what is logged and what is left on disk.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestHttpServer.h"
#include "UpgradeTestSupport.h"
#include "upgrade/UpgradeActions.h"
#include "upgrade/UpgradeCheck.h"

using namespace zul::upgrade;
using namespace zul::upgrade_test;

namespace {

const QByteArray kNewer = "arx\r\nZUL\r\n2005061602\r\nrun\r\n";

class UpgradeCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    install = dir.filePath("install");
    tmp = dir.filePath("tmp");
    QDir().mkpath(install);
    QDir().mkpath(tmp);
    settings.VersionFile = http.Url("/software/version/setupDURORA.txt");
    settings.Downfile = http.Url("/software/version/setupDURORA.exe");
    settings.InstallPath = install;
    settings.PublisherKey = keys.Public;
  }

  void Make() {
    check = std::make_unique<UpgradeCheck>(settings);
    check->SetTempFolder(tmp);
    actions = std::make_unique<UpgradeActions>(*check, [this](const QString& l) { log << l; });
    actions->Launch = [this](const QString& program, const QString& folder) {
      started << program;
      EXPECT_EQ(folder, install);
      return true;
    };
    QObject::connect(actions.get(), &UpgradeActions::busyChanged, [this](bool b) { busy << b; });
    QObject::connect(actions.get(), &UpgradeActions::quitRequested, [this] { ++quits; });
    QObject::connect(check.get(), &UpgradeCheck::failed, [this](const QString&) { ++failures; });
    QObject::connect(check.get(), &UpgradeCheck::upgradeAvailable, [this] { events << "upgrade"; });
    QObject::connect(check.get(), &UpgradeCheck::versionCurrent, [this] { events << "current"; });
    QObject::connect(check.get(), &UpgradeCheck::networkStopped, [this] { events << "stop"; });
    QObject::connect(check.get(), &UpgradeCheck::downloadBegun, [this](qint64 n) {
      lengths << n;
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(check->TempPath()).constData(), &st), 0);
      tempMode = st.st_mode & 0777;
      tempDir = QFileInfo(check->TempPath()).absolutePath();
    });
    QObject::connect(check.get(), &UpgradeCheck::progress,
                     [this](const QString& text, qint64, qint64) { progress << text; });
  }

  // Serves a newer version and the given download with its signature (none when empty).
  void Offer(const QByteArray& file, const std::optional<QByteArray>& sig, const QString& path = {}) {
    const QString p = path.isEmpty() ? "/software/version/setupDURORA.exe" : path;
    http.Serve("/software/version/setupDURORA.txt", kNewer);
    http.Serve(p, file);
    if (sig) http.Serve(p + ".sig", *sig);
  }

  bool RunToEnd() {
    Make();
    check->CheckOnActivate();
    // Ended: the server quits, the check failed, or the window was enabled again after it.
    return WaitUntil([this] { return quits > 0 || failures > 0 || (!busy.isEmpty() && !busy.last()); });
  }

  TestHttpServer http;
  QTemporaryDir dir;
  QString install, tmp;
  Keys keys;
  UpgradeSettings settings;
  std::unique_ptr<UpgradeCheck> check;
  std::unique_ptr<UpgradeActions> actions;
  QStringList log, started, events, progress;
  QList<bool> busy;
  QList<qint64> lengths;
  int quits = 0, failures = 0;
  unsigned tempMode = 0;
  QString tempDir;
};

TEST_F(UpgradeCheckTest, VersionFileTable) {
  struct Case {
    const char* name;
    TestHttpServer::Response response;
    const char* event;  // "" for none
  };
  const Case cases[] = {
      {"newer", {200, kNewer, true}, "upgrade"},
      {"equal", {200, "arx\r\nZUL\r\n2005061601\r\nrun\r\n", true}, "current"},
      {"STOP", {200, "arx\r\nZUL\r\n2005061699\r\nSTOP\r\n", true}, "stop"},
      {"capital ARX", {200, "ARX\r\nZUL\r\n2005061602\r\nrun\r\n", true}, ""},
      {"100 bytes", {200, kNewer + QByteArray(100 - kNewer.size(), ' '), true}, ""},
      {"a long page", {200, QByteArray(50000, 'x'), true}, ""},
      {"no content length", {200, kNewer, false}, "upgrade"},
      {"HTTP 404 with a valid body", {404, kNewer, true}, ""},
  };
  // Download refused at once (no key), so an "upgrade" verdict goes no further.
  settings.PublisherKey.clear();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    // A path of its own per case, so a late retry of an earlier one is not counted here.
    const QString path = QStringLiteral("/software/version/%1/setupDURORA.txt").arg(++n);
    settings.VersionFile = http.Url(path);
    http.Serve(path, c.response);
    Make();
    check->StartCheck();
    ASSERT_TRUE(WaitUntil([&] { return !check->Busy(); }));
    // Qt may send a GET again when the close that ends a body of unknown length races its
    // read; one check is still one verdict.
    EXPECT_GE(http.Requests(path), 1);
    EXPECT_LE(http.Requests(path), c.response.ContentLength ? 1 : 2);
    EXPECT_EQ(events, *c.event ? QStringList{c.event} : QStringList{});
  }
}

TEST_F(UpgradeCheckTest, NoRequestWithoutAutoCheckOrAddress) {
  settings.AutoCheck = false;
  Make();
  check->CheckOnActivate();
  EXPECT_FALSE(check->Busy());
  EXPECT_EQ(check->InstallPath(), install);
  settings.AutoCheck = true;
  settings.VersionFile.clear();
  Make();
  check->CheckOnActivate();
  EXPECT_FALSE(check->Busy());
  WaitUntil([] { return false; }, 200);
  EXPECT_EQ(http.TotalRequests(), 0);
}

TEST_F(UpgradeCheckTest, SignedDownloadReplacesTheSetupProgramAndStartsIt) {
  WriteFile(install + "/setupDURORA.exe", "old program");
  QByteArray file(300000, '\0');
  for (int i = 0; i < file.size(); ++i) file[i] = char(i * 7 + i / 251);
  Offer(file, keys.Sign(file));
  ASSERT_TRUE(RunToEnd()) << log.join("\n").toStdString();

  EXPECT_EQ(started, QStringList{install + "/setupDURORA.exe"});
  EXPECT_EQ(ReadFile(install + "/setupDURORA.exe"), file);
  EXPECT_TRUE(QFileInfo(install + "/setupDURORA.exe").isExecutable());
  EXPECT_EQ(log.first(), "Server Need to be upgraded...");
  EXPECT_EQ(log.last(), "Upgrade: started " + install + "/setupDURORA.exe");
  EXPECT_EQ(busy, QList<bool>{true});
  EXPECT_EQ(lengths, QList<qint64>{file.size()});
  EXPECT_EQ(progress.last(), "300000/300000");
  // Created exclusively in the temporary folder, readable by its owner only, and gone after.
  EXPECT_EQ(tempMode, 0600u);
  EXPECT_EQ(tempDir, QDir(tmp).absolutePath());
  EXPECT_TRUE(FilesUnder(tmp).isEmpty());
}

TEST_F(UpgradeCheckTest, SignatureTable) {
  const QByteArray file = "#!/bin/sh\necho new setup\n";
  QByteArray tampered = file;
  tampered[12] = 'X';
  const Keys other;
  struct Case {
    const char* name;
    QByteArray served;
    std::optional<QByteArray> sig;
    const char* logged;
  };
  const Case cases[] = {
      {"tampered file", tampered, keys.Sign(file), "is not signed by the configured publisher"},
      {"wrong key", file, other.Sign(file), "is not signed by the configured publisher"},
      {"missing signature", file, std::nullopt, "no signature for"},
      {"truncated signature", file, keys.Sign(file).left(40), "is 40 bytes, not 64"},
      {"signature of another file", file, keys.Sign("another file"),
       "is not signed by the configured publisher"},
      {"overlong signature", file, QByteArray(5000, 's'), "longer than 64 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    started.clear();
    busy.clear();
    failures = 0;
    WriteFile(install + "/setupDURORA.exe", "old program");
    http.Remove("/software/version/setupDURORA.exe.sig");
    Offer(c.served, c.sig);
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(ReadFile(install + "/setupDURORA.exe"), "old program");
    EXPECT_EQ(FilesUnder(install), QStringList{"setupDURORA.exe"});
    EXPECT_TRUE(FilesUnder(tmp).isEmpty());
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], "Server Need to be upgraded...");
    EXPECT_TRUE(log[1].startsWith("Upgrade refused: ")) << log[1].toStdString();
    EXPECT_TRUE(log[1].contains(c.logged)) << log[1].toStdString();
    // Disabled while it ran, enabled again after.
    EXPECT_EQ(busy, (QList<bool>{true, false}));
  }
}

TEST_F(UpgradeCheckTest, DownloadWithoutContentLengthReportsMinusOne) {
  const QByteArray file(5000, 'z');
  Offer(file, keys.Sign(file));
  http.Serve("/software/version/setupDURORA.exe", TestHttpServer::Response{200, file, false});
  ASSERT_TRUE(RunToEnd()) << log.join("\n").toStdString();
  EXPECT_EQ(lengths, QList<qint64>{-1});
  EXPECT_EQ(progress.last(), "5000/-1");
  EXPECT_EQ(started.size(), 1);
}

TEST_F(UpgradeCheckTest, FailuresAreLoggedAndTheWindowEnabledAgain) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* logged;
  };
  const QByteArray file = "program";
  const Case cases[] = {
      {"HTTP error",
       [&] {
         Offer(file, keys.Sign(file));
         http.Serve("/software/version/setupDURORA.exe", TestHttpServer::Response{500, "oops", true});
       },
       "Upgrade download failed: "},
      {"no temporary folder",
       [&] {
         Offer(file, keys.Sign(file));
         QDir(tmp).removeRecursively();
       },
       "cannot create a temporary file"},
      {"no publisher key",
       [&] {
         Offer(file, keys.Sign(file));
         settings.PublisherKey.clear();
       },
       "no publisher key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    busy.clear();
    failures = 0;
    c.arrange();
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(started.isEmpty());
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].contains(c.logged)) << log[1].toStdString();
    EXPECT_EQ(busy, (QList<bool>{true, false}));
    EXPECT_FALSE(QFile::exists(install + "/setupDURORA.exe"));
    QDir().mkpath(tmp);
    EXPECT_TRUE(FilesUnder(tmp).isEmpty());
  }
  // No key: the download itself was never asked for.
  EXPECT_EQ(http.Requests("/software/version/setupDURORA.exe"), 2);
}

TEST_F(UpgradeCheckTest, SignedCabinetIsExtractedIntoTheInstallFolder) {
  const QByteArray cab =
      StoredCabinet({{"setupDURORA.exe", "#!/bin/sh\n"}, {"data\\readme.txt", "hello"}});
  settings.Downfile = http.Url("/software/version/setupDURORA.CAB");
  Offer(cab, keys.Sign(cab), "/software/version/setupDURORA.CAB");
  ASSERT_TRUE(RunToEnd()) << log.join("\n").toStdString();
  EXPECT_EQ(FilesUnder(install), (QStringList{"data/readme.txt", "setupDURORA.exe"}));
  EXPECT_EQ(started, QStringList{install + "/setupDURORA.exe"});
  EXPECT_TRUE(FilesUnder(tmp).isEmpty());
}

TEST_F(UpgradeCheckTest, SignedCabinetWithAnEscapingNameWritesNothing) {
  const QByteArray cab =
      StoredCabinet({{"setupDURORA.exe", "#!/bin/sh\n"}, {"..\\outside.txt", "planted"}});
  settings.Downfile = http.Url("/software/version/setupDURORA.cab");
  Offer(cab, keys.Sign(cab), "/software/version/setupDURORA.cab");
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(started.isEmpty());
  EXPECT_TRUE(FilesUnder(install).isEmpty());
  EXPECT_FALSE(QFile::exists(dir.filePath("outside.txt")));
  EXPECT_TRUE(log.last().startsWith("Upgrade failed: cannot extract ")) << log.last().toStdString();
  EXPECT_EQ(busy, (QList<bool>{true, false}));
}

TEST_F(UpgradeCheckTest, DownloadOverTheLimitIsRefusedAndLeavesNothing) {
  struct Case {
    const char* name;
    TestHttpServer::Response response;
    bool refused;
    bool announced;  // refused before a byte is written
  };
  constexpr qsizetype MB = 1 << 20;
  QByteArray over(2 * MB + 1, '\0');
  for (qsizetype i = 0; i < over.size(); ++i) over[i] = char(i * 13 + i / 4093);
  const QByteArray exact = over.left(MB);
  const Case cases[] = {
      {"announced", {200, over, true}, true, true},
      {"no content length", {200, over, false}, true, false},
      {"chunked", {200, over, false, true}, true, false},
      {"exactly the limit, chunked", {200, exact, false, true}, false, false},
  };
  settings.MaxDownloadMB = 1;
  const QString sig = "/software/version/setupDURORA.exe.sig";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    started.clear();
    progress.clear();
    lengths.clear();
    failures = quits = 0;
    WriteFile(install + "/setupDURORA.exe", "old program");
    Offer(c.response.Body, keys.Sign(c.response.Body));
    http.Serve("/software/version/setupDURORA.exe", c.response);
    qint64 most = 0;
    const int sigRequests = http.Requests(sig);
    Make();
    QObject::connect(check.get(), &UpgradeCheck::progress,
                     [&most](const QString&, qint64 received, qint64) { most = std::max(most, received); });
    check->CheckOnActivate();
    ASSERT_TRUE(WaitUntil([this] { return quits > 0 || failures > 0; }));
    if (!c.refused) {
      EXPECT_EQ(started.size(), 1);
      EXPECT_EQ(ReadFile(install + "/setupDURORA.exe"), c.response.Body);
      continue;
    }
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(ReadFile(install + "/setupDURORA.exe"), "old program");
    EXPECT_TRUE(FilesUnder(tmp).isEmpty());
    EXPECT_EQ(http.Requests(sig), sigRequests);  // nothing asked for after the refusal
    EXPECT_LE(most, MB);
    if (c.announced) {
      EXPECT_TRUE(lengths.isEmpty());  // no temporary file was made
      EXPECT_EQ(most, 0);
    }
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].startsWith("Upgrade refused: ")) << log[1].toStdString();
    EXPECT_TRUE(log[1].contains("MaxDownloadMB")) << log[1].toStdString();
  }
}

// Nothing is written, made executable or started through a link, wherever it is.
TEST_F(UpgradeCheckTest, LinksAreRefusedInEveryPath) {
  struct Case {
    const char* name;
    const char* downfile;
    std::vector<CabEntry> cabinet;  // empty: a plain program
    const char* link;               // under install, to outside/victim or outside/
    bool toFolder;
  };
  const Case cases[] = {
      {"plain program over a link", "setupDURORA.exe", {}, "setupDURORA.exe", false},
      {"cabinet file over a link", "setupDURORA.cab", {{"setupDURORA.exe", "#!/bin/sh\n"}},
       "setupDURORA.exe", false},
      {"cabinet file in a linked folder", "setupDURORA.cab",
       {{"setupDURORA.exe", "#!/bin/sh\n"}, {"data\\readme.txt", "planted"}}, "data", true},
      {"cabinet without the program, which is a link", "setupDURORA.cab",
       {{"readme.txt", "new"}}, "setupDURORA.exe", false},
  };
  const QString outside = dir.filePath("outside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    started.clear();
    busy.clear();
    failures = quits = 0;
    QDir(install).removeRecursively();
    QDir(outside).removeRecursively();
    QDir().mkpath(install);
    QDir().mkpath(outside);
    WriteFile(outside + "/victim", "#!/bin/sh\necho victim\n");
    ::chmod(QFile::encodeName(outside + "/victim").constData(), 0600);
    ASSERT_TRUE(QFile::link(c.toFolder ? outside : outside + "/victim", install + "/" + c.link));
    const QString path = QStringLiteral("/software/version/") + c.downfile;
    settings.Downfile = http.Url(path);
    const QByteArray file = c.cabinet.empty() ? QByteArray("#!/bin/sh\necho new\n") : StoredCabinet(c.cabinet);
    Offer(file, keys.Sign(file), path);
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(FilesUnder(outside), QStringList{"victim"});
    EXPECT_EQ(ReadFile(outside + "/victim"), "#!/bin/sh\necho victim\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(outside + "/victim").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(QFileInfo(install + "/" + c.link).isSymLink());
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().contains("is a link")) << log.last().toStdString();
    EXPECT_TRUE(FilesUnder(tmp).isEmpty());
  }
}

// A cabinet that does not fit the install folder's file system changes nothing there; one
// that fits replaces the old files beside which it was staged.
TEST_F(UpgradeCheckTest, CabinetThatDoesNotFitLeavesEveryOldFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  if (::mount("tmpfs", QFile::encodeName(install).constData(), "tmpfs", 0, "size=1m,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  struct Unmount {
    QByteArray at;
    ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
  } unmount{QFile::encodeName(install)};
  const QByteArray oldData(200 * 1024, 'o');
  WriteFile(install + "/setupDURORA.exe", "old program");
  WriteFile(install + "/data/old.bin", oldData);
  settings.Downfile = http.Url("/software/version/setupDURORA.cab");
  const QByteArray big =
      StoredCabinet({{"setupDURORA.exe", QByteArray(300 * 1024, 'n')}, {"data\\old.bin", QByteArray(800 * 1024, 'b')}});
  Offer(big, keys.Sign(big), "/software/version/setupDURORA.cab");
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(started.isEmpty());
  EXPECT_EQ(FilesUnder(install), (QStringList{"data/old.bin", "setupDURORA.exe"}));
  EXPECT_EQ(ReadFile(install + "/setupDURORA.exe"), "old program");
  EXPECT_EQ(ReadFile(install + "/data/old.bin"), oldData);
  EXPECT_TRUE(log.last().startsWith("Upgrade failed: ")) << log.last().toStdString();
  EXPECT_TRUE(FilesUnder(tmp).isEmpty());

  // Staged beside the old files, which are given up only once every new one is in place.
  log.clear();
  busy.clear();
  failures = 0;
  const QByteArray fits =
      StoredCabinet({{"setupDURORA.exe", QByteArray(300 * 1024, 'n')}, {"data\\old.bin", QByteArray(300 * 1024, 'b')}});
  Offer(fits, keys.Sign(fits), "/software/version/setupDURORA.cab");
  ASSERT_TRUE(RunToEnd()) << log.join("\n").toStdString();
  EXPECT_EQ(started.size(), 1) << log.join("\n").toStdString();
  EXPECT_EQ(FilesUnder(install), (QStringList{"data/old.bin", "setupDURORA.exe"}));
  EXPECT_EQ(ReadFile(install + "/data/old.bin"), QByteArray(300 * 1024, 'b'));
}

TEST(ProgressLinesTest, AtMostOncePerIntervalAndTheLastAtTheEnd) {
  ProgressLines lines(1000);
  EXPECT_TRUE(lines.Take("1/9", 0));
  EXPECT_FALSE(lines.Take("2/9", 400));
  EXPECT_FALSE(lines.Take("3/9", 999));
  EXPECT_TRUE(lines.Take("4/9", 1000));
  EXPECT_FALSE(lines.Take("9/9", 1200));
  EXPECT_EQ(lines.Finish(), "9/9");
  EXPECT_EQ(lines.Finish(), "");
  // Written just now: nothing held for the end.
  EXPECT_TRUE(lines.Take("1/1", 5000));
  EXPECT_EQ(lines.Finish(), "");
}

}  // namespace
