// What the signed download leaves on disk: cabinets extracted or refused, downloads over the
// limit, links in any path, and an install folder too small for the new files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UpgradeCheckFixture.h"

using namespace zul::upgrade;
using namespace zul::upgrade_test;

namespace {

TEST_F(UpgradeCheckTest, SignedCabinetIsExtractedIntoTheInstallFolder) {
  const QByteArray cab =
      StoredCabinet({{"setupDURORA.exe", "#!/bin/sh\n"}, {"data\\readme.txt", "hello"}});
  // The extension is in capitals here and in small letters in the next tests; both must be treated
  // as a cabinet.
  settings.Downfile = http.Url("/software/version/setupDURORA.CAB");
  Offer(cab, keys.Sign(cab), "/software/version/setupDURORA.CAB");
  ASSERT_TRUE(RunToEnd()) << log.join("\n").toStdString();
  EXPECT_EQ(FilesUnder(install), (QStringList{"data/readme.txt", "setupDURORA.exe"}));
  EXPECT_EQ(started, QStringList{install + "/setupDURORA.exe"});
  EXPECT_TRUE(FilesUnder(tmp).isEmpty());
}

TEST_F(UpgradeCheckTest, SignedCabinetWithAnEscapingNameWritesNothing) {
  // The signature is valid, so only the check of the names can stop this cabinet. The harmless
  // first entry must not be written either: the cabinet is refused as a whole.
  const QByteArray cab =
      StoredCabinet({{"setupDURORA.exe", "#!/bin/sh\n"}, {"..\\outside.txt", "planted"}});
  settings.Downfile = http.Url("/software/version/setupDURORA.cab");
  Offer(cab, keys.Sign(cab), "/software/version/setupDURORA.cab");
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(started.isEmpty());
  EXPECT_TRUE(FilesUnder(install).isEmpty());
  // From the install folder, "..\outside.txt" would land here, one level up.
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
  // Two megabytes and one byte (2097153) against a limit of 1048576, so the limit is crossed long
  // before the body ends.
  QByteArray over(2 * MB + 1, '\0');
  for (qsizetype i = 0; i < over.size(); ++i) over[i] = char(i * 13 + i / 4093);
  const QByteArray exact = over.left(MB);
  // Only the first case states its size in advance and can be refused from the header; the next
  // two have to be counted as they arrive. The last case shows that exactly 1048576 bytes are
  // still accepted.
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
    // Serves the same body again with the length or chunking of the case. Offer has signed the
    // body alone, so the accepted case still verifies.
    http.Serve("/software/version/setupDURORA.exe", c.response);
    qint64 most = 0;
    // The server's counters run on through all cases, so the count is compared with its value
    // before this run.
    const int sigRequests = http.Requests(sig);
    Make();
    // Make replaces the check, so this extra connection has to come after it and before the check
    // starts. That is why RunToEnd, which does both, is not used.
    QObject::connect(check.get(), &UpgradeCheck::progress,
                     [&most](const QString&, qint64 received, qint64) { most = std::max(most, received); });
    check->CheckOnActivate();
    // busy is not cleared in this loop, so it is left out of the condition; the false that ended
    // an earlier case would stop the wait at once.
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
    // Progress may not report more than the limit, even though the server sends twice as much.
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
  // The last cabinet does not contain the setup program at all. The link already in the install
  // folder would then be the program to make executable and start, so it must be refused too.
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
    // Both folders are rebuilt for each case, so a link or file from the previous one cannot
    // decide the result.
    QDir(install).removeRecursively();
    QDir(outside).removeRecursively();
    QDir().mkpath(install);
    QDir().mkpath(outside);
    WriteFile(outside + "/victim", "#!/bin/sh\necho victim\n");
    ::chmod(QFile::encodeName(outside + "/victim").constData(), 0600);
    ASSERT_TRUE(QFile::link(c.toFolder ? outside : outside + "/victim", install + "/" + c.link));
    const QString path = QStringLiteral("/software/version/") + c.downfile;
    settings.Downfile = http.Url(path);
    // An empty entry list means that a plain script is served instead of a cabinet.
    const QByteArray file = c.cabinet.empty() ? QByteArray("#!/bin/sh\necho new\n") : StoredCabinet(c.cabinet);
    Offer(file, keys.Sign(file), path);
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(FilesUnder(outside), QStringList{"victim"});
    EXPECT_EQ(ReadFile(outside + "/victim"), "#!/bin/sh\necho victim\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(outside + "/victim").constData(), &st), 0);
    // stat follows links, but this path is the victim itself. It was set to 0600, so an execute
    // bit given through the link would show here.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The link must survive as well: renaming a new file over it would leave the victim untouched
    // and still be wrong.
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
  // SetUp has already created the install folder, so it can serve as the mount point. The file
  // system holds 1024 KB, which the sizes below are chosen around.
  if (::mount("tmpfs", QFile::encodeName(install).constData(), "tmpfs", 0, "size=1m,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  // A destructor unmounts on every way out, including a failed ASSERT, and before the fixture
  // removes its temporary directory. MNT_DETACH works even while something there is still in use.
  struct Unmount {
    QByteArray at;
    ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
  } unmount{QFile::encodeName(install)};
  const QByteArray oldData(200 * 1024, 'o');
  WriteFile(install + "/setupDURORA.exe", "old program");
  WriteFile(install + "/data/old.bin", oldData);
  settings.Downfile = http.Url("/software/version/setupDURORA.cab");
  // 300 KB and 800 KB make 1100 KB, more than the whole file system holds, even without the old
  // files.
  const QByteArray big =
      StoredCabinet({{"setupDURORA.exe", QByteArray(300 * 1024, 'n')}, {"data\\old.bin", QByteArray(800 * 1024, 'b')}});
  Offer(big, keys.Sign(big), "/software/version/setupDURORA.cab");
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(started.isEmpty());
  // Lists every file left in the folder, so a forgotten staging file would fail here too.
  EXPECT_EQ(FilesUnder(install), (QStringList{"data/old.bin", "setupDURORA.exe"}));
  EXPECT_EQ(ReadFile(install + "/setupDURORA.exe"), "old program");
  EXPECT_EQ(ReadFile(install + "/data/old.bin"), oldData);
  EXPECT_TRUE(log.last().startsWith("Upgrade failed: ")) << log.last().toStdString();
  EXPECT_TRUE(FilesUnder(tmp).isEmpty());

  // Staged beside the old files, which are given up only once every new one is in place.
  log.clear();
  // RunToEnd would return at once on the false and the failure left by the first run. started and
  // quits need no reset, because nothing was started.
  busy.clear();
  failures = 0;
  // 600 KB of new files beside about 200 KB of old ones come to some 800 KB, so both sets fit in
  // 1024 KB at the same time, as staging requires.
  const QByteArray fits =
      StoredCabinet({{"setupDURORA.exe", QByteArray(300 * 1024, 'n')}, {"data\\old.bin", QByteArray(300 * 1024, 'b')}});
  Offer(fits, keys.Sign(fits), "/software/version/setupDURORA.cab");
  ASSERT_TRUE(RunToEnd()) << log.join("\n").toStdString();
  EXPECT_EQ(started.size(), 1) << log.join("\n").toStdString();
  EXPECT_EQ(FilesUnder(install), (QStringList{"data/old.bin", "setupDURORA.exe"}));
  EXPECT_EQ(ReadFile(install + "/data/old.bin"), QByteArray(300 * 1024, 'b'));
}

}  // namespace
