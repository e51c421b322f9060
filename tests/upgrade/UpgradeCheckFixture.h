/*
 * Runs a real UpgradeCheck and UpgradeActions against the loopback server and records their
 * signals, log lines and program starts in plain members that the tests compare. SetUp points the
 * settings at the server and at two folders inside one temporary directory. A test adjusts the
 * settings and offers its files, and then Make builds the two objects from those settings, so a
 * change made after Make calls for another Make. The records are not cleared between runs; a test
 * that loops over cases resets them itself.
 */
#pragma once
// The version check and the signed download against a local HTTP server; what the check's
// tests share: the check, its actions and everything they raise, log and start.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include "TestHttpServer.h"
#include "UpgradeTestSupport.h"
#include "upgrade/UpgradeActions.h"
#include "upgrade/UpgradeCheck.h"

namespace zul::upgrade_test {
using namespace zul::upgrade;

// The version on the third line is one above 2005061601, which VersionFileTable expects to count
// as current.
inline const QByteArray kNewer = "arx\r\nZUL\r\n2005061602\r\nrun\r\n";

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

  // The connections end with the object that sends the signals, so after a second Make the
  // replaced check and actions no longer add to the records.
  void Make() {
    check = std::make_unique<UpgradeCheck>(settings);
    check->SetTempFolder(tmp);
    actions = std::make_unique<UpgradeActions>(*check, [this](const QString& l) { log << l; });
    // Stands in for the real start: nothing is run, and returning true lets the actions go on as
    // if the program had started.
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
      // The temporary file is gone once the run ends, so its mode and folder are noted while the
      // download is under way. A failed ASSERT leaves only this lambda, not the test.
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
    // Without a signature no route is added, and the server answers 404 unless an earlier Offer
    // left one at this path.
    if (sig) http.Serve(p + ".sig", *sig);
  }

  // A failure or a final false in busy left from an earlier run would end the wait at once, so
  // reset both before calling this again.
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

}  // namespace zul::upgrade_test
