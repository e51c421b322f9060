// A save that fails or dies half-way must leave user.qdb exactly as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <stdexcept>

#include "accounts/RecordFileTable.h"
#include "accounts/AccountsTestSupport.h"

namespace zul {
using namespace zul::accounts;
namespace {

using testing::ReadAll;

// The tests start from a table that differs from its file: 20 records are on disk, while memory
// lacks user3 and holds newcomer. The bytes in before are the only state an interrupted save may
// leave.
class InterruptedSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("user.qdb");
    table.SetFileName(path);
    table.SetLimit(50);
    for (int i = 0; i < 20; ++i)
      table.InsertRecord("user" + std::to_string(i), "password" + std::to_string(i), "nick", "");
    table.SaveToFile();
    before = ReadAll(path);
    // The 20 records come to 480 bytes (ten of 23, ten of 25), so half a write is a real torn file
    // and not an empty one.
    ASSERT_GT(before.size(), 100);
    // The change the interrupted save would have written.
    table.DeleteRecord("user3");
    table.InsertRecord("newcomer", "pw", "n", "");
  }
  // Hidden files are listed too, so a temporary file whose name starts with a dot is also noticed.
  QStringList FilesInDir() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

  QTemporaryDir dir;
  QString path;
  RecordFileTable table;
  QByteArray before;
};

TEST_F(InterruptedSaveTest, WriteErrorHalfWayRaisesAndKeepsTheOldFile) {
  table.SetWriter([](QFile& f, const char* data, qint64 size) -> qint64 {
    f.write(data, size / 2);
    f.flush();
    return -1;
  });
  EXPECT_THROW(table.SaveToFile(), RecordFileError);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(FilesInDir(), QStringList{"user.qdb"});  // no temporary file left behind
}

TEST_F(InterruptedSaveTest, ProcessDyingHalfWayKeepsTheOldFileAndLoadIgnoresTheLeftover) {
  // Dying half-way means nothing after the write runs: simulate it by leaving the save
  // through an exception from inside the writer.
  QString leftover;
  table.SetWriter([&](QFile& f, const char* data, qint64 size) -> qint64 {
    f.write(data, size / 2);
    f.flush();
    leftover = f.fileName();
    throw std::runtime_error("killed");
  });
  EXPECT_THROW(table.SaveToFile(), std::runtime_error);
  EXPECT_EQ(ReadAll(path), before);
  // The partial file must lie beside user.qdb, since a rename can replace a file in one step only
  // within one file system.
  EXPECT_TRUE(QFileInfo(leftover).absolutePath() == QFileInfo(path).absolutePath());

  RecordFileTable reader;
  reader.SetFileName(path);
  reader.SetLimit(50);
  reader.LoadFromFile();
  // The count alone proves little, because the unsaved table also holds 20 - 1 + 1 = 20 records.
  // Finding user3 shows that the old state was read.
  EXPECT_EQ(reader.Count(), 20u);
  EXPECT_NE(reader.FindRecord("user3"), nullptr);
}

TEST_F(InterruptedSaveTest, NextSaveAfterAFailureWritesTheChange) {
  table.SetWriter([](QFile&, const char*, qint64) -> qint64 { return -1; });
  EXPECT_THROW(table.SaveToFile(), RecordFileError);
  // A null writer brings back the normal write. The failed save must have left the change in
  // memory for this one to store.
  table.SetWriter(nullptr);
  table.SaveToFile();
  RecordFileTable reader;
  reader.SetFileName(path);
  reader.SetLimit(50);
  reader.LoadFromFile();
  EXPECT_EQ(reader.FindRecord("user3"), nullptr);
  EXPECT_NE(reader.FindRecord("newcomer"), nullptr);
  EXPECT_EQ(FilesInDir(), QStringList{"user.qdb"});
}

TEST_F(InterruptedSaveTest, SaveKeepsTheFilePermissions) {
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  table.SaveToFile();
  // ReadOther is in the mask so that a replacement file created with default, wider permissions
  // fails the test.
  EXPECT_EQ(QFile::permissions(path) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther),
            QFile::ReadOwner | QFile::WriteOwner);
}

}  // namespace
}  // namespace zul
