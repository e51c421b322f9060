// The version check and the signed download against a local HTTP server: what is raised,
// what is started and what is logged.
#include <gtest/gtest.h>

#include "UpgradeCheckFixture.h"

using namespace zul::upgrade;
using namespace zul::upgrade_test;

namespace {

TEST_F(UpgradeCheckTest, VersionFileTable) {
  struct Case {
    const char* name;
    TestHttpServer::Response response;
    const char* event;  // "" for none
  };
  // kNewer is 27 bytes, so the "100 bytes" case adds 73 spaces to an otherwise valid file and must
  // get no verdict. STOP outranks the version number: 2005061699 is newer, yet only "stop" is
  // raised. The first line is case-sensitive, and a valid body does not make up for a 404.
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
    // The whole list is compared, so a second event in one check fails the case just as a wrong
    // one does.
    EXPECT_EQ(events, *c.event ? QStringList{c.event} : QStringList{});
  }
}

TEST_F(UpgradeCheckTest, NoRequestWithoutAutoCheckOrAddress) {
  // The address is still valid here, so AutoCheck alone has to hold the check back; the second
  // half reverses the two.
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
  // The condition is never true, so the wait runs to its limit and gives a request sent late the
  // time to reach the server and be counted.
  WaitUntil([] { return false; }, 200);
  EXPECT_EQ(http.TotalRequests(), 0);
}

TEST_F(UpgradeCheckTest, SignedDownloadReplacesTheSetupProgramAndStartsIt) {
  WriteFile(install + "/setupDURORA.exe", "old program");
  QByteArray file(300000, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern along the file, so
  // blocks that are lost, doubled or swapped show up in the comparison.
  for (int i = 0; i < file.size(); ++i) file[i] = char(i * 7 + i / 251);
  Offer(file, keys.Sign(file));
  ASSERT_TRUE(RunToEnd()) << log.join("\n").toStdString();

  EXPECT_EQ(started, QStringList{install + "/setupDURORA.exe"});
  EXPECT_EQ(ReadFile(install + "/setupDURORA.exe"), file);
  // The temporary file has mode 0600, so the right to execute must be given on the way into the
  // install folder.
  EXPECT_TRUE(QFileInfo(install + "/setupDURORA.exe").isExecutable());
  EXPECT_EQ(log.first(), "Server Need to be upgraded...");
  EXPECT_EQ(log.last(), "Upgrade: started " + install + "/setupDURORA.exe");
  // After a successful start the server is about to quit, so the window stays disabled and no
  // false follows.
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
  // Turns "echo" into "ecXo". The length stays the same, so only the signature can tell the two
  // files apart.
  tampered[12] = 'X';
  const Keys other;
  struct Case {
    const char* name;
    QByteArray served;
    std::optional<QByteArray> sig;
    const char* logged;
  };
  // Every case fails after the file itself has been offered in full, and each expects its own
  // reason in the log. The two length cases name the expected 64 bytes: one signature is cut to
  // 40, the other is 5000 long.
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
    // Offer adds a signature but does not take one away, so "missing signature" would otherwise be
    // served the one from the case before it.
    http.Remove("/software/version/setupDURORA.exe.sig");
    Offer(c.served, c.sig);
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(ReadFile(install + "/setupDURORA.exe"), "old program");
    // Checks the names as well as the content: a refused download must not leave a second file
    // beside the old program.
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
  // Replaces only the route of the program that Offer has just set; the signature stays valid
  // because it covers the body, not the headers.
  http.Serve("/software/version/setupDURORA.exe", TestHttpServer::Response{200, file, false});
  ASSERT_TRUE(RunToEnd()) << log.join("\n").toStdString();
  // -1 stands for an unknown length, both here and as the total in the progress text.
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
         // Overrides the good answer from Offer, so the signature is in place and the status 500
         // is the only thing wrong.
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
         // The key stays cleared for whatever follows, which is why this case comes last.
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
    // The "no temporary folder" case removed this folder; it is made again for the check below and
    // for the next case.
    QDir().mkpath(tmp);
    EXPECT_TRUE(FilesUnder(tmp).isEmpty());
  }
  // No key: the download itself was never asked for.
  EXPECT_EQ(http.Requests("/software/version/setupDURORA.exe"), 2);
}

// With an interval of 1000, the line at 0 is written, those at 400 and 999 are held back, and the
// one at 1000 is written again. The line at 1200 comes only 200 later and is held; Finish hands it
// out once and then has nothing left.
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
