// The cabinet reader over real cabinets: made with gcab at test time, or by hand where gcab
// cannot make what the case needs (unsafe names, sets, attributes).
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "UpgradeTestSupport.h"
#include "upgrade/CabinetError.h"
#include "upgrade/CabinetReader.h"

using namespace zul::upgrade;
using namespace zul::upgrade_test;

namespace {

class CabinetReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApp(); }
  QString At(const QString& rel) const { return dir.filePath(rel); }

  // a.txt and sub/deeper/b.txt in src/, made into src.cab with gcab.
  QString GcabOfTwo() {
    // An empty name is returned without gcab, so tests must use NEED_GCAB before they call this.
    if (!HaveGcab()) return {};
    WriteFile(At("src/a.txt"), "alpha\n");
    // A cabinet data block holds at most 32768 uncompressed bytes, so 70000 bytes spread the file
    // over several blocks.
    WriteFile(At("src/sub/deeper/b.txt"), QByteArray(70000, 'b'));
    EXPECT_TRUE(Gcab(At("src"), At("two.cab"), {"a.txt", "sub/deeper/b.txt"}));
    return At("two.cab");
  }

  QTemporaryDir dir;
  CabinetReader reader;
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper
// it would leave the test body running.
#define NEED_GCAB()                                               \
  if (!HaveGcab()) GTEST_SKIP() << "gcab is not installed";

TEST_F(CabinetReaderTest, FilesInSubFoldersLandTheSameWithOrWithoutTrailingSlash) {
  NEED_GCAB();
  const QString cab = GcabOfTwo();
  for (const QString& dest : {At("out1"), At("out2") + "/"}) {
    reader.ExtractCabinet(cab, dest);
    // absolutePath drops the trailing slash, so both spellings are compared against the same base.
    const QString base = QDir(dest).absolutePath();
    EXPECT_EQ(FilesUnder(base), (QStringList{"a.txt", "sub/deeper/b.txt"}));
    EXPECT_EQ(ReadFile(base + "/a.txt"), "alpha\n");
    EXPECT_EQ(ReadFile(base + "/sub/deeper/b.txt"), QByteArray(70000, 'b'));
  }
}

TEST_F(CabinetReaderTest, ReadOnlyTargetIsReplacedUnlessTheOptionKeepsIt) {
  NEED_GCAB();
  const QString cab = GcabOfTwo();
  const QString target = At("out/a.txt");
  WriteFile(target, "old");
  ::chmod(QFile::encodeName(target).constData(), 0444);

  // The read-only file is passed over without an error, and extraction goes on to the next one.
  reader.Options = CabinetReader::DontOverwriteReadOnlyFiles;
  reader.ExtractCabinet(cab, At("out"));
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(ReadFile(At("out/sub/deeper/b.txt")).size(), 70000);

  // Without the option, mode 0444 does not protect the file and its content is replaced.
  reader.Options = 0;
  reader.ExtractCabinet(cab, At("out"));
  EXPECT_EQ(ReadFile(target), "alpha\n");
}

TEST_F(CabinetReaderTest, MissingNextCabinetEndsTheSetWithoutError) {
  NEED_GCAB();
  // The cabinet itself is complete but names a successor that does not exist. The handler proves
  // that the name was read, so the set ends at the lookup and not for want of a name.
  WriteFile(At("one.cab"), WithNextCabinet(ReadFile(GcabOfTwo()), "gone.cab"));
  QStringList next;
  reader.OnCabinetInfo = [&](const CabinetReader::CabinetInfo& i, bool&) { next << i.NextName; };
  EXPECT_NO_THROW(reader.ExtractCabinet(At("one.cab"), At("out")));
  EXPECT_EQ(next, QStringList{"gone.cab"});
  EXPECT_EQ(FilesUnder(At("out")), (QStringList{"a.txt", "sub/deeper/b.txt"}));
}

TEST_F(CabinetReaderTest, CabinetNamingItselfAsNextIsReadOnce) {
  NEED_GCAB();
  // The stored name differs from the file's own only in case. A single info call shows that the
  // cabinet is not opened a second time.
  WriteFile(At("self.cab"), WithNextCabinet(ReadFile(GcabOfTwo()), "SELF.CAB"));
  int infos = 0;
  reader.OnCabinetInfo = [&](const CabinetReader::CabinetInfo&, bool&) { ++infos; };
  EXPECT_NO_THROW(reader.ExtractCabinet(At("self.cab"), At("out")));
  EXPECT_EQ(infos, 1);
  EXPECT_EQ(FilesUnder(At("out")).size(), 2);
}

TEST_F(CabinetReaderTest, FollowsTheSetUnlessTold) {
  CabSet first;
  first.Next = "part2.cab";
  first.NextDisk = "Disk 2";
  CabSet second;
  // The second part points back at the first and carries index 1, so the two headers agree about
  // the set.
  second.Prev = "part1.cab";
  second.PrevDisk = "Disk 1";
  second.Index = 1;
  WriteFile(At("set/part1.cab"), StoredCabinet({{"one.txt", "first"}}, first));
  WriteFile(At("set/part2.cab"), StoredCabinet({{"two.txt", "second"}}, second));

  QStringList asked;
  // The handler is asked once per change of cabinet, with error 0 and the folder of the current
  // cabinet already filled in as the path.
  reader.OnNextCabinet = [&](const QString& name, const QString& disk, QString& path, int32_t error,
                             bool&) {
    asked << name + "|" + disk + "|" + QString::number(error);
    EXPECT_EQ(path, At("set") + "/");
  };
  reader.ExtractCabinet(At("set/part1.cab"), At("all"));
  EXPECT_EQ(FilesUnder(At("all")), (QStringList{"one.txt", "two.txt"}));
  EXPECT_EQ(ReadFile(At("all/two.txt")), "second");
  EXPECT_EQ(asked, QStringList{"part2.cab|Disk 2|0"});

  // The flag is given for this call alone, leaving reader.Options as it was; the second part is
  // then not extracted.
  reader.ExtractCabinet(At("set/part1.cab"), At("first"), CabinetReader::ThisCabinetOnly);
  EXPECT_EQ(FilesUnder(At("first")), QStringList{"one.txt"});
}

TEST_F(CabinetReaderTest, UnsafeStoredNamesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    QByteArray stored;
  };
  // Backslashes separate folders here even on Linux, so ..\escape.txt climbs just as a slash
  // would. The second name enters sub and then climbs twice, ending one level above the target.
  const Case cases[] = {
      {"parent", "..\\escape.txt"},
      {"parent slash", "sub/../../escape.txt"},
      {"absolute", "/tmp/zul-escape.txt"},
      {"absolute backslash", "\\escape.txt"},
      {"drive", "C:\\escape.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir scratch;
    const QString cab = scratch.filePath("bad.cab");
    // A safe file first: it must not be written either.
    WriteFile(cab, StoredCabinet({{"first.txt", "safe"}, {c.stored, "evil"}}));
    try {
      // The target lies two folders deep, so a file that climbed out by one level would still land
      // in scratch, where the listing below would reveal it.
      reader.ExtractCabinet(cab, scratch.filePath("out/inner"));
      // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test at the first
      // one.
      ADD_FAILURE() << "no error";
    } catch (const CabinetError& e) {
      EXPECT_EQ(e.RefusedName(), QString::fromLatin1(c.stored));
      EXPECT_FALSE(e.Compressor());
    }
    EXPECT_EQ(FilesUnder(scratch.path()), QStringList{"bad.cab"});
    EXPECT_FALSE(QFile::exists("/tmp/zul-escape.txt"));
  }
}

TEST_F(CabinetReaderTest, PathThroughALinkIsRefused) {
  QDir().mkpath(At("outside"));
  QDir().mkpath(At("out"));
  // The stored name sub\planted.txt is harmless by itself; it leads outside only because out/sub
  // is a link on disk.
  ASSERT_TRUE(QFile::link(At("outside"), At("out/sub")));
  WriteFile(At("link.cab"), StoredCabinet({{"ok.txt", "x"}, {"sub\\planted.txt", "evil"}}));
  EXPECT_THROW(reader.ExtractCabinet(At("link.cab"), At("out")), CabinetError);
  EXPECT_TRUE(FilesUnder(At("outside")).isEmpty());
  // The good file comes first in the cabinet, so its absence shows that paths are checked before
  // anything is written.
  EXPECT_FALSE(QFile::exists(At("out/ok.txt")));
}

TEST_F(CabinetReaderTest, DamagedCabinetRaisesTheCorruptText) {
  NEED_GCAB();
  QByteArray cab = ReadFile(GcabOfTwo());
  // Into the compressed data of the first block, past the header, folder and file entries.
  const qsizetype dataAt = qsizetype(Get32(cab, 36));
  // The first folder entry follows the 36-byte header and begins with the offset of its first data
  // block. Starting 12 bytes in leaves the 8-byte block header, and so the sizes, intact. XOR with
  // a nonzero value changes every byte it touches.
  for (int i = 12; i < 40; ++i) cab[dataAt + i] = char(cab[dataAt + i] ^ 0x5A);
  WriteFile(At("damaged.cab"), cab);
  try {
    reader.ExtractCabinet(At("damaged.cab"), At("out"));
    FAIL() << "no error";
  } catch (const CabinetError& e) {
    EXPECT_EQ(e.ErrorCode(), CabinetError::CorruptCabinet);
    EXPECT_TRUE(e.Message().startsWith("Cabinet file is corrupt [0x0004]")) << e.what();
  }
}

TEST_F(CabinetReaderTest, NotACabinetAndMissingCabinet) {
  // A cabinet starts with the signature MSCF, which this text lacks.
  WriteFile(At("text.cab"), "this is not a cabinet at all, just some words");
  try {
    reader.ExtractCabinet(At("text.cab"), At("out"));
    FAIL();
  } catch (const CabinetError& e) {
    EXPECT_EQ(e.ErrorCode(), CabinetError::NotACabinet) << e.what();
  }
  try {
    reader.ExtractCabinet(At("nothing.cab"), At("out"));
    FAIL();
  } catch (const CabinetError& e) {
    EXPECT_EQ(e.ErrorCode(), CabinetError::CabinetNotFound);
    // The system's own text for "no such file" follows.
    EXPECT_EQ(e.SystemErrorCode(), ENOENT);
    EXPECT_TRUE(e.Message().startsWith("Cabinet not found [0x0001].\r\n")) << e.what();
    // ENOENT is 2, so the message closes with that number in hex, after the system's own text.
    EXPECT_TRUE(e.Message().endsWith(" [0x0002].")) << e.what();
  }
}

TEST_F(CabinetReaderTest, StoredTimeAndAttributesAsLinuxCanShowThem) {
  // The attributes are bit sets: 0x21 is archive (0x20) plus read-only (0x01), and 0x60 is archive
  // plus the cabinet format's run-after-extraction bit (0x40).
  CabEntry ro{"ro.txt", "read only", 0x21};
  CabEntry run{"run.sh", "#!/bin/sh\n", 0x60};
  WriteFile(At("attrs.cab"), StoredCabinet({ro, run}));
  QStringList opened;
  // The handler only records the path, so the script is not run by the test.
  reader.OpenExtracted = [&](const QString& p) { opened << p; };
  std::vector<bool> execFlags;
  // The exec flag arrives already set from the stored attributes, which is why the list reads
  // false, true.
  reader.OnCloseFile = [&](const CabinetReader::FileInfo&, bool& exec, const QString&, bool&) {
    execFlags.push_back(exec);
  };
  reader.ExtractCabinet(At("attrs.cab"), At("out"));

  const QFileInfo roInfo(At("out/ro.txt"));
  EXPECT_FALSE(roInfo.permissions() & QFileDevice::WriteOwner);
  // Cabinets store DOS date and time without a zone, so the expected value is built as local time.
  EXPECT_EQ(roInfo.lastModified(), QDateTime(QDate(2005, 6, 16), QTime(12, 30, 0)));
  EXPECT_TRUE(QFileInfo(At("out/run.sh")).permissions() & QFileDevice::ExeOwner);
  EXPECT_EQ(execFlags, (std::vector<bool>{false, true}));
  // Flagged to run, but not opened without the option.
  EXPECT_TRUE(opened.isEmpty());

  reader.Options = CabinetReader::ExecuteOnExtract;
  reader.ExtractCabinet(At("attrs.cab"), At("again"));
  EXPECT_EQ(opened, QStringList{At("again/run.sh")});
}

TEST_F(CabinetReaderTest, HandlersChooseDestinationsAndMayAbort) {
  WriteFile(At("three.cab"), StoredCabinet({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  // An empty destination skips just that file, while abort ends the whole extraction with code 11,
  // shown as 0x000B. Of a, b and c, only a reaches the disk.
  reader.OnCopyFile = [&](const CabinetReader::FileInfo& f, QString& dst, bool& abort) {
    if (f.SourceName == "b") dst.clear();  // skipped
    if (f.SourceName == "c") abort = true;
  };
  try {
    reader.ExtractCabinet(At("three.cab"), At("out"));
    FAIL();
  } catch (const CabinetError& e) {
    EXPECT_EQ(e.Message(), "FDI aborted [0x000B]");
  }
  // What was extracted before the abort stays.
  EXPECT_EQ(FilesUnder(At("out")), QStringList{"a"});
}

}  // namespace
