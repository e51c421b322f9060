// Placing a verified cabinet: staged beside the install folder's files, then renamed over
// them; a failure at any point leaves every old file as it was and no staging folder.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "UpgradeTestSupport.h"
#include "upgrade/CabinetError.h"
#include "upgrade/StagedInstall.h"

using namespace zul::upgrade;
using namespace zul::upgrade_test;

namespace {

class StagedInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    install = dir.filePath("install");
    WriteFile(install + "/a.txt", "old a");
    WriteFile(install + "/sub/b.txt", "old b");
    WriteFile(install + "/setupDURORA.exe", "old program");
    QFile::setPermissions(install + "/setupDURORA.exe", QFileDevice::ReadOwner);
    before = FilesUnder(install);
  }

  // Every old file as it was, and nothing else in the folder.
  void ExpectOldFiles() {
    EXPECT_EQ(FilesUnder(install), before);
    EXPECT_EQ(ReadFile(install + "/a.txt"), "old a");
    EXPECT_EQ(ReadFile(install + "/sub/b.txt"), "old b");
    EXPECT_EQ(ReadFile(install + "/setupDURORA.exe"), "old program");
  }

  QString Cabinet(const std::vector<CabEntry>& entries) {
    const QString cab = dir.filePath("new.cab");
    EXPECT_TRUE(WriteFile(cab, StoredCabinet(entries)));
    return cab;
  }

  QTemporaryDir dir;
  QString install;
  QStringList before;
};

TEST_F(StagedInstallTest, EveryFileReplacedAndNothingLeftBeside) {
  const QString cab = Cabinet({{"a.txt", "new a"},
                               {"sub\\b.txt", "new b"},
                               {"setupDURORA.exe", "#!/bin/sh\n"},
                               {"fresh\\deep\\c.txt", "new c"}});
  EXPECT_EQ(InstallCabinet(cab, install), "");
  EXPECT_EQ(FilesUnder(install),
            (QStringList{"a.txt", "fresh/deep/c.txt", "setupDURORA.exe", "sub/b.txt"}));
  EXPECT_EQ(ReadFile(install + "/a.txt"), "new a");
  EXPECT_EQ(ReadFile(install + "/sub/b.txt"), "new b");
  EXPECT_EQ(ReadFile(install + "/fresh/deep/c.txt"), "new c");
  // A read-only old file is replaced too.
  EXPECT_EQ(ReadFile(install + "/setupDURORA.exe"), "#!/bin/sh\n");
}

// The last file cannot take its place (a folder stands there): the ones already renamed go
// back, the new folders go, and the staging folder goes.
TEST_F(StagedInstallTest, FailureWhilePlacingPutsEveryOldFileBack) {
  WriteFile(install + "/taken/inside.txt", "keep");
  before = FilesUnder(install);
  const QString cab = Cabinet({{"a.txt", "new a"},
                               {"sub\\b.txt", "new b"},
                               {"fresh\\c.txt", "new c"},
                               {"taken", "a file where a folder is"}});
  QString problem;
  try {
    problem = InstallCabinet(cab, install);
  } catch (const CabinetError& e) {
    problem = e.Message();
  }
  EXPECT_FALSE(problem.isEmpty());
  ExpectOldFiles();
  EXPECT_EQ(ReadFile(install + "/taken/inside.txt"), "keep");
}

// A write that fails half-way through the extraction (the file-size limit stands in for a
// full disk the free-space check did not foresee) changes nothing in the install folder.
TEST_F(StagedInstallTest, WriteFailingDuringExtractionLeavesEveryOldFile) {
  const QString cab = Cabinet({{"setupDURORA.exe", QByteArray(100 * 1024, 'n')},
                               {"a.txt", QByteArray(400 * 1024, 'a')}});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 * 1024, 256 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int code = 0;
    try {
      code = InstallCabinet(cab, install).isEmpty() ? 1 : 0;
    } catch (const CabinetError&) {
      code = 0;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the limit did not stop the extraction";
  ExpectOldFiles();
}

}  // namespace
