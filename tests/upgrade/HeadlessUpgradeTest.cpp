// zul-server --headless end to end against a local HTTP server: a signed setup program is
// started and the server exits 0; a tampered one is refused, logged, and the server serves on.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <ctime>

#include "TestHttpServer.h"
#include "soak/QuietPort.h"
#include "UpgradeTestSupport.h"

using namespace zul::upgrade_test;

namespace {

// The real binary runs under the sanitizers in the test build: it gets a minute.
constexpr int ServerMs = 60000;

class HeadlessUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    work = dir.filePath("work");
    install = dir.filePath("install");
    tmp = dir.filePath("tmp");
    marker = dir.filePath("marker");
    for (const QString& d : {work, install, tmp}) QDir().mkpath(d);
    // The setup program is a small script that writes the marker file, so the test can tell
    // whether it really ran.
    setup = "#!/bin/sh\necho started > '" + marker.toUtf8() + "'\n";
    // A port nobody holds, and no client socket takes meanwhile: a headless server that
    // cannot listen ends.
    const QByteArray port = QByteArray::number(
        zul::soak::QuietPort(uint32_t(getpid()) * 2654435761u ^ uint32_t(time(nullptr))));
    WriteFile(work + "/port.txt", port + "\r\nUpgrade Test\r\n");
    // The settings point the server at the local HTTP server and give it the public key that
    // belongs to the key signing the setup below.
    WriteFile(work + "/zul-server.ini",
              "[Upgrade]\nVersionFile=" + http.Url("/v.txt").toUtf8() +
                  "\nDownfile=" + http.Url("/setupDURORA.exe").toUtf8() +
                  "\nInstallPath=" + install.toUtf8() + "\nPublisherKey=" +
                  keys.PublicHex().toLatin1() + "\n");
    http.Serve("/v.txt", "arx\r\nZUL\r\n2005061602\r\nrun\r\n");
  }

  // The setup and its signature must be served before this call, since the server may ask for them
  // as soon as it runs.
  void Start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A temporary folder of its own lets the tests check that no download is left behind.
    env.insert("TMPDIR", tmp);
    // Qt's offscreen platform needs no display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    server.setProcessEnvironment(env);
    server.setWorkingDirectory(work);
    // Output goes to files, so it can be read while the server runs and no unread pipe can fill up
    // and block it.
    server.setStandardOutputFile(dir.filePath("out.txt"));
    server.setStandardErrorFile(dir.filePath("err.txt"));
    server.start(QStringLiteral(ZUL_SERVER_BINARY), {"--headless"});
    ASSERT_TRUE(server.waitForStarted(30000));
  }

  QString Livelog() const { return QString::fromLatin1(ReadFile(work + "/livelog.txt")); }
  QString Out() const { return QString::fromLatin1(ReadFile(dir.filePath("out.txt"))); }

  TestHttpServer http;
  QTemporaryDir dir;
  QString work, install, tmp, marker;
  QByteArray setup;
  Keys keys;
  // Declared last and so destroyed first: QProcess kills a process that is still running before
  // the folder and the HTTP server go away.
  QProcess server;
};

TEST_F(HeadlessUpgradeTest, SignedSetupIsStartedAndTheServerExits) {
  http.Serve("/setupDURORA.exe", setup);
  http.Serve("/setupDURORA.exe.sig", keys.Sign(setup));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return server.state() == QProcess::NotRunning; }, ServerMs))
      << Out().toStdString();
  EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(server.exitCode(), 0) << ReadFile(dir.filePath("err.txt")).toStdString();
  // The setup is a process of its own and may write the marker after the server has ended, so it
  // gets its own wait.
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(marker); }, ServerMs));
  EXPECT_EQ(ReadFile(marker), "started\n");
  EXPECT_EQ(ReadFile(install + "/setupDURORA.exe"), setup);

  const QString out = Out();
  EXPECT_TRUE(out.contains("Server Need to be upgraded...\n")) << out.toStdString();
  const QString size = QString::number(setup.size());
  // The last progress line shows the full size on both sides, so the download was reported to its
  // end.
  EXPECT_TRUE(out.contains("\n" + size + "/" + size + "\n")) << out.toStdString();
  EXPECT_TRUE(Livelog().contains("Upgrade: started " + install + "/setupDURORA.exe\r\n"));
  EXPECT_TRUE(FilesUnder(tmp).isEmpty());
}

TEST_F(HeadlessUpgradeTest, TamperedSetupIsRefusedAndTheServerServesOn) {
  QByteArray tampered = setup;
  tampered.append("rm -rf /\n");
  http.Serve("/setupDURORA.exe", tampered);
  // The signature is made over the original setup while the served program has one more line, so
  // the two cannot match.
  http.Serve("/setupDURORA.exe.sig", keys.Sign(setup));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Livelog().contains("Upgrade refused"); }, ServerMs))
      << Out().toStdString();
  // The refusal must not end the server: it is still running when the log line appears.
  EXPECT_EQ(server.state(), QProcess::Running);
  EXPECT_TRUE(Livelog().contains("Upgrade refused: " + http.Url("/setupDURORA.exe") +
                                 " is not signed by the configured publisher\r\n"));
  // On Linux terminate sends SIGTERM, and the server is expected to end by itself with status 0.
  server.terminate();
  ASSERT_TRUE(WaitUntil([&] { return server.state() == QProcess::NotRunning; }, ServerMs));
  EXPECT_EQ(server.exitCode(), 0);
  EXPECT_FALSE(QFile::exists(marker));
  // Neither folder may keep a copy of the refused program.
  EXPECT_TRUE(FilesUnder(install).isEmpty());
  EXPECT_TRUE(FilesUnder(tmp).isEmpty());
}

}  // namespace
