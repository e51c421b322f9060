/*
 * Pins down the byte format of the account file and how a table behaves when it loads, changes and
 * saves it. A record is four strings, each behind one length byte (key, password, nickname,
 * extra), followed by a status byte. The tests either fill a table, save it and compare the bytes,
 * or write bytes by hand, load them and compare the keys held. Loading stops at the first record
 * that does not parse or at the limit; what was left unread is then described by Damage, and the
 * whole file is copied aside before a save may replace it.
 */
#include "accounts/RecordFileTable.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <random>

#include "accounts/AccountsTestSupport.h"

namespace zul {
using namespace zul::accounts;
namespace {

using testing::Hex;
using testing::ReadAll;
using testing::WriteAll;

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("user.qdb");
    table.SetFileName(path);
    table.SetLimit(50);
  }
  // Lists the keys in the order the table holds them, which is sorted without regard to case, so
  // comparing the result checks order as well as content.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (size_t i = 0; i < table.Count(); ++i) keys.push_back(table.Record(i)->Key);
    return keys;
  }
  QTemporaryDir dir;
  QString path;
  RecordFileTable table;
};

TEST_F(RecordFileTest, TwelveByteExampleIsWrittenAndReadBack) {
  ASSERT_NE(table.InsertRecord("abcd", "", "Kim", ""), nullptr);
  table.SaveToFile();
  // Byte by byte: 04 and abcd, 00 for the empty password, 03 and Kim, 00 for the empty extra, 00
  // for the status, which is 5 + 1 + 4 + 1 + 1 = 12.
  EXPECT_EQ(ReadAll(path), Hex("046162636400034b696d0000"));

  RecordFileTable again;
  again.SetFileName(path);
  again.SetLimit(50);
  again.LoadFromFile();
  ASSERT_EQ(again.Count(), 1u);
  const RecordField* r = again.Record(0);
  EXPECT_EQ(r->Key, "abcd");
  EXPECT_EQ(r->Password, "");
  EXPECT_EQ(r->Nickname, "Kim");
  EXPECT_EQ(r->Extra, "");
  // Loading and saving with no change between must give the same bytes, status included.
  again.SaveToFile();
  EXPECT_EQ(ReadAll(path), Hex("046162636400034b696d0000"));
}

TEST_F(RecordFileTest, KeysDifferingInCaseAreOneKey) {
  ASSERT_NE(table.InsertRecord("ABCD", "pw", "n", ""), nullptr);
  EXPECT_EQ(table.InsertRecord("abcd", "pw2", "m", ""), nullptr);
  EXPECT_FALSE(table.AddRecord("AbCd", "x", "y", ""));
  RecordField* found = table.FindRecord("abcd");
  ASSERT_NE(found, nullptr);
  // The refused insertions must not touch the first record, neither its spelling nor its password.
  EXPECT_EQ(found->Key, "ABCD");
  EXPECT_EQ(found->Password, "pw");
  EXPECT_TRUE(table.DeleteRecord("aBcD"));
  EXPECT_EQ(table.Count(), 0u);
}

TEST_F(RecordFileTest, SavesInCaseInsensitiveKeyOrderWhateverTheInsertionOrder) {
  // Plain byte order would put ALPHB before Alpha, because a capital L sorts before a small one.
  // Without case, alpha comes before alphb.
  for (const char* k : {"zeta", "Alpha", "beta", "ALPHB", "Gamma", "a"}) ASSERT_NE(table.InsertRecord(k, "", "", ""), nullptr);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "Alpha", "ALPHB", "beta", "Gamma", "zeta"}));
  table.SaveToFile();
  RecordFileTable again;
  again.SetFileName(path);
  again.SetLimit(50);
  again.LoadFromFile();
  ASSERT_EQ(again.Count(), 6u);
  EXPECT_EQ(again.Record(1)->Key, "Alpha");
  EXPECT_EQ(again.Record(2)->Key, "ALPHB");
}

TEST_F(RecordFileTest, StatusIsZeroWhenInsertedAndTwoWhenUpdated) {
  table.InsertRecord("aaaa", "p", "n", "");
  table.InsertRecord("bbbb", "p", "n", "");
  RecordField* changed = table.UpdateRecord("BBBB", "q", "m", "x");
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->Key, "bbbb");  // the key keeps its spelling
  table.SaveToFile();
  // The last byte of each record is its status: 00 for aaaa, which was only inserted, and 02 for
  // bbbb, which was updated.
  EXPECT_EQ(ReadAll(path), Hex("0461616161"
                               "0170016e0000"
                               "0462626262"
                               "0171016d017802"));
}

TEST_F(RecordFileTest, AbsentKeysAreReportedByResultAndChangeNothing) {
  table.InsertRecord("aaaa", "p", "n", "");
  // An update never adds a record, so a caller has to check for null before using the result.
  EXPECT_EQ(table.UpdateRecord("zzzz", "q", "m", ""), nullptr);
  EXPECT_EQ(table.FindRecord("zzzz"), nullptr);
  EXPECT_FALSE(table.DeleteRecord("zzzz"));
  ASSERT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.Record(0)->Password, "p");
}

TEST_F(RecordFileTest, MissingFileIsCreatedEmptyAndEmptyFileGivesEmptyTable) {
  table.InsertRecord("old1", "", "", "");
  // Loading replaces what memory held, so old1 is gone although no file was there to read. The
  // second load below takes the other path, where the file exists with no bytes in it.
  table.LoadFromFile();
  EXPECT_EQ(table.Count(), 0u);
  ASSERT_TRUE(QFile::exists(path));
  EXPECT_EQ(QFile(path).size(), 0);
  table.LoadFromFile();
  EXPECT_EQ(table.Count(), 0u);
}

TEST_F(RecordFileTest, DuplicateInFileKeepsTheFirstRead) {
  // The second record's key is ABCD, the same key as abcd without case, so it is skipped. Reading
  // goes on behind it, and eeee makes the count 2.
  WriteAll(path, Hex("0461626364" "0131" "0141" "00" "00"
                     "0441424344" "0132" "0142" "00" "00"
                     "0465656565" "0133" "0143" "00" "00"));
  table.LoadFromFile();
  ASSERT_EQ(table.Count(), 2u);
  EXPECT_EQ(table.Record(0)->Key, "abcd");
  EXPECT_EQ(table.Record(0)->Password, "1");
}

TEST_F(RecordFileTest, LoadReadsAtMostLimitRecordsCountingSkippedOnes) {
  // File order c, a, b: with Limit 2 only the first two records of the file are read.
  WriteAll(path, Hex("0163" "00" "00" "00" "00"
                     "0161" "00" "00" "00" "00"
                     "0162" "00" "00" "00" "00"));
  table.SetLimit(2);
  table.LoadFromFile();
  // The records c and a were read and b was not. Keys shows them sorted, so the result is the
  // first two of the file and not the two smallest keys.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "c"}));
  table.SaveToFile();
  // Saving writes only what was loaded, so b is no longer in user.qdb after this.
  EXPECT_EQ(ReadAll(path), Hex("016100000000" "016300000000"));

  // A duplicate still uses up one of the Limit reads.
  WriteAll(path, Hex("0161" "00" "00" "00" "00"
                     "0141" "00" "00" "00" "00"
                     "0162" "00" "00" "00" "00"));
  table.LoadFromFile();
  // The reads were a and then A, which was skipped as a duplicate; that makes two, and b is not
  // reached.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a"}));
}

TEST_F(RecordFileTest, LimitZeroReadsNothingAndRefusesEveryInsertion) {
  // The file holds one good record, so an empty table after loading is the work of the limit and
  // not of a missing file.
  WriteAll(path, Hex("016100000000"));
  table.SetLimit(0);
  table.LoadFromFile();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.InsertRecord("abcd", "", "", ""), nullptr);
  EXPECT_FALSE(table.AddRecord("abcd", "", "", ""));
}

TEST_F(RecordFileTest, FullTableRefusesInsertion) {
  table.SetLimit(2);
  EXPECT_NE(table.InsertRecord("a1", "", "", ""), nullptr);
  EXPECT_NE(table.InsertRecord("a2", "", "", ""), nullptr);
  EXPECT_EQ(table.InsertRecord("a3", "", "", ""), nullptr);
}

TEST_F(RecordFileTest, LoweringLimitDropsTheSmallestKeysAndLeavesTheFile) {
  for (const char* k : {"dddd", "BBBB", "aaaa", "cccc"}) table.InsertRecord(k, "", "", "");
  table.SaveToFile();
  const QByteArray before = ReadAll(path);
  // This address is taken before the table shrinks, to show that callers may keep a pointer to a
  // record that survives.
  RecordField* kept = table.FindRecord("dddd");
  table.SetLimit(2);
  // Four records with a limit of 2 lose two from the front of the sorted order: aaaa and BBBB go,
  // cccc and dddd stay.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"cccc", "dddd"}));
  EXPECT_EQ(table.FindRecord("dddd"), kept);  // survivors keep their address
  EXPECT_EQ(ReadAll(path), before);
  // The dropped records are still in the file, as lowering the limit does not save. Raising it
  // alone brings nothing back; the load does.
  table.SetLimit(10);
  table.LoadFromFile();
  EXPECT_EQ(table.Count(), 4u);
}

TEST_F(RecordFileTest, EmptyStringsAreSingleZeroBytes) {
  table.InsertRecord("k", "", "", "");
  table.SaveToFile();
  // After 01 and k come four zero bytes: three empty strings and the status.
  EXPECT_EQ(ReadAll(path), Hex("016b00000000"));
}

TEST_F(RecordFileTest, SpareIsEmptyAfterLoading) {
  RecordField* r = table.InsertRecord("abcd", "p", "n", "e");
  // Spare has no place in the file format. Loading into the same table must clear it as well,
  // which would fail if a load merged into the records already held.
  r->Spare = "in memory only";
  table.SaveToFile();
  table.LoadFromFile();
  ASSERT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.Record(0)->Spare, "");
  EXPECT_EQ(table.Record(0)->Extra, "e");
}

TEST_F(RecordFileTest, StringsPastTheLengthByteAreRefusedAndTheFileStaysReadable) {
  // One length byte counts up to 255. A string of 256 would wrap to a length of 0, and its bytes
  // would then be read as the following fields, so it is refused before it gets into the table.
  const std::string longest(255, 'x');
  const std::string tooLong(256, 'x');
  EXPECT_NE(table.InsertRecord("ok", longest, longest, longest), nullptr);
  EXPECT_EQ(table.InsertRecord(tooLong, "", "", ""), nullptr);
  EXPECT_EQ(table.InsertRecord("n1", tooLong, "", ""), nullptr);
  EXPECT_EQ(table.UpdateRecord("ok", "", tooLong, ""), nullptr);
  // The refused update left the old nickname in place.
  EXPECT_EQ(table.FindRecord("ok")->Nickname, longest);
  table.SaveToFile();
  table.LoadFromFile();
  ASSERT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.Record(0)->Extra, longest);
}

// A corrupt or foreign file loads the whole records before the damage and never more.
struct DamagedFile {
  // Becomes part of the test's name, so it must be unique and made of letters and digits only.
  const char* name;
  const char* hex;
  // The keys expected after loading, in the table's sorted order.
  std::vector<std::string> keys;
};

// Joins the fixture's path and table with a parameter, so the same load is run on every damaged
// file in the list.
class DamagedFileTest : public RecordFileTest, public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedFileTest, LoadsTheWholeRecordsBeforeTheDamage) {
  WriteAll(path, Hex(GetParam().hex));
  table.LoadFromFile();
  EXPECT_EQ(Keys(), GetParam().keys);
}

// Each case breaks a record at another place. In CutInKey the length 05 is followed by one byte;
// CutBeforeStatus has b and three empty strings but no status byte; CutInPassword promises five
// bytes and has three. The text file starts with 48, read as a length of 72 with only 12 bytes
// behind it. Where a good record comes first, it is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFileTest,
    ::testing::Values(
        DamagedFile{"CutInKey", "016100000000" "0562", {"a"}},
        DamagedFile{"CutAfterKeyLength", "016100000000" "04", {"a"}},
        DamagedFile{"CutBeforeStatus", "016100000000" "0162000000", {"a"}},
        DamagedFile{"CutInPassword", "0161" "05616263", {}},
        DamagedFile{"LengthsPointPastEnd", "ff" "414141", {}},
        DamagedFile{"ForeignTextFile", "48656c6c6f2c20776f726c640a", {}},
        // An empty key is no account: a file of zero bytes holds none.
        DamagedFile{"AllZeroBytes", "0000000000" "0000000000", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Six records of the shape the server writes: a 20-character id, a hash-length password.
QByteArray SixRecords(std::vector<qint64>* starts = nullptr) {
  // Builds the file through a table of its own in a directory that goes away on return, so the
  // caller gets the bytes only. If starts is given, it receives the offset of each record.
  RecordFileTable t;
  QTemporaryDir d;
  t.SetFileName(d.filePath("six.qdb"));
  t.SetLimit(50);
  for (int i = 1; i <= 6; ++i)
    t.InsertRecord("user" + std::to_string(i), "$argon2id$v=19$m=65536,t=2,p=1$" + std::string(60, 'a' + i),
                   "nick" + std::to_string(i), "");
  t.SaveToFile();
  const QByteArray bytes = ReadAll(t.FileName());
  if (starts) {
    qint64 at = 0;
    for (int i = 0; i < 6; ++i) {
      starts->push_back(at);
      // The cast keeps a length above 127 from turning negative where char is signed.
      const auto len = [&](qint64 p) { return static_cast<uint8_t>(bytes[p]); };
      qint64 p = at;
      // Steps over four strings, each one length byte plus its text, and then over the status
      // byte. The first record takes 6 + 92 + 6 + 1 + 1 = 106 bytes, and all six have the same
      // size, so they start at 0, 106, 212, 318, 424 and 530.
      for (int s = 0; s < 4; ++s) p += 1 + len(p);
      at = p + 1;
    }
  }
  return bytes;
}

QStringList DamagedCopies(const QTemporaryDir& dir) {
  // Gives bare file names without the directory, so a caller has to join them with dir before
  // reading.
  return QDir(dir.path()).entryList({"user.qdb.damaged-*"}, QDir::Files);
}

TEST_F(RecordFileTest, AWrongLengthByteKeepsTheRecordsBeforeItAndTheWholeFileAside) {
  std::vector<qint64> starts;
  QByteArray bytes = SixRecords(&starts);
  // The length goes from 5 to 8 at byte 212. The misread record still ends inside the file, on a
  // status byte of 0x66, so lengths that fit are not enough to accept a record.
  bytes[starts[2]] = static_cast<char>(bytes[starts[2]] + 3);  // record 3's id length
  WriteAll(path, bytes);
  // CheckFile gives the same line a load would report, but without a table and without making a
  // copy.
  EXPECT_EQ(RecordFileTable::CheckFile(path, 50),
            QString("user.qdb: record 3 at byte %1 does not parse; kept the first 2").arg(starts[2]));
  EXPECT_TRUE(DamagedCopies(dir).isEmpty()) << "the check only reads";

  table.LoadFromFile();
  EXPECT_EQ(Keys(), (std::vector<std::string>{"user1", "user2"}));
  ASSERT_TRUE(table.Damage());
  EXPECT_EQ(table.Damage()->Line("user.qdb"),
            QString("user.qdb: record 3 at byte %1 does not parse; kept the first 2").arg(starts[2]));
  const QStringList copies = DamagedCopies(dir);
  ASSERT_EQ(copies.size(), 1);
  EXPECT_EQ(table.Damage()->Copy, dir.filePath(copies[0]));
  // The name ends in eight digits, a dash and six digits.
  EXPECT_TRUE(QRegularExpression("^user\\.qdb\\.damaged-\\d{8}-\\d{6}$").match(copies[0]).hasMatch()) << copies[0].toStdString();
  // The rewrite that follows (a login upgrading a hash) saves the survivors; every byte of
  // the original stays in the copy.
  table.SaveToFile();
  EXPECT_EQ(ReadAll(dir.filePath(copies[0])), bytes);
  table.LoadFromFile();
  // The rewritten file holds two whole records, so the new load clears the earlier report.
  EXPECT_FALSE(table.Damage());
  EXPECT_EQ(table.Count(), 2u);
}

TEST_F(RecordFileTest, RecordsPastTheLimitAreReportedAndKeptAside) {
  std::vector<qint64> starts;
  const QByteArray bytes = SixRecords(&starts);
  WriteAll(path, bytes);
  table.SetLimit(4);
  table.LoadFromFile();
  EXPECT_EQ(table.Count(), 4u);
  ASSERT_TRUE(table.Damage());
  // Record 5 starts at byte 424 and is well formed. It is reported all the same, because the next
  // save would drop records 5 and 6 from user.qdb.
  EXPECT_EQ(table.Damage()->Line("user.qdb"),
            QString("user.qdb: record 5 at byte %1 is past the limit; kept the first 4").arg(starts[4]));
  ASSERT_EQ(DamagedCopies(dir).size(), 1);
  EXPECT_EQ(ReadAll(table.Damage()->Copy), bytes);
}

TEST_F(RecordFileTest, RandomBytesAfterTheLastRecordAreNeverAccounts) {
  QByteArray bytes = Hex("0461626364" "0131" "0141" "00" "00");
  // A fixed seed gives the same 4096 bytes on every run, so a failure can be repeated.
  std::mt19937 random(15);
  for (int i = 0; i < 4096; ++i) bytes.append(static_cast<char>(random() & 0xFF));
  WriteAll(path, bytes);
  table.LoadFromFile();
  EXPECT_EQ(Keys(), (std::vector<std::string>{"abcd"}));
  ASSERT_TRUE(table.Damage());
  // The good record takes 5 + 2 + 2 + 1 + 1 = 11 bytes, so the random part starts at byte 11.
  EXPECT_EQ(table.Damage()->Line("user.qdb"),
            QString("user.qdb: record 2 at byte 11 does not parse; kept the first 1"));
  EXPECT_EQ(ReadAll(table.Damage()->Copy), bytes);
}

TEST_F(RecordFileTest, AWholeFileLoadsWhateverItsStatusBytesSay) {
  // An older server wrote any status byte for a record it had loaded and not changed.
  WriteAll(path, Hex("0161" "00" "00" "00" "37" "0162" "00" "00" "00" "ff"));
  table.LoadFromFile();
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(table.Damage());
  EXPECT_TRUE(DamagedCopies(dir).isEmpty());
}

TEST_F(RecordFileTest, ADamagedFileThatCannotBeCopiedIsNeverRewritten) {
  // One whole record is followed by a length of 8 with a single byte behind it.
  QByteArray bytes = Hex("0461626364" "0131" "0141" "00" "00" "0899");
  WriteAll(path, bytes);
  // The copy aside goes through the same writer as a save, so this makes the copy fail. An empty
  // Copy then tells that the original exists in user.qdb alone.
  table.SetWriter([](QFile&, const char*, qint64) -> qint64 { return -1; });  // disk full
  table.LoadFromFile();
  ASSERT_TRUE(table.Damage());
  EXPECT_TRUE(table.Damage()->Copy.isEmpty());
  table.SetWriter(nullptr);
  // The writer works again, but saving must still be refused: it would replace the only full copy
  // of the bytes with the one record that was loaded.
  EXPECT_THROW(table.SaveToFile(), RecordFileError);
  EXPECT_EQ(ReadAll(path), bytes);
  // Loaded again with room on the disk, it is copied and may be rewritten.
  table.LoadFromFile();
  ASSERT_FALSE(table.Damage()->Copy.isEmpty());
  EXPECT_NO_THROW(table.SaveToFile());
}

TEST_F(RecordFileTest, UnreadableLocationLeavesTableEmptyWithoutError) {
  table.InsertRecord("abcd", "", "", "");
  table.SetFileName(dir.filePath("no/such/dir/user.qdb"));
  // The file can be neither read nor created here. The load still empties the table and reports
  // nothing, whereas a save to the same place raises.
  table.LoadFromFile();
  EXPECT_EQ(table.Count(), 0u);
}

TEST_F(RecordFileTest, SaveIntoMissingDirectoryRaises) {
  table.SetFileName(dir.filePath("no/such/dir/user.qdb"));
  EXPECT_THROW(table.SaveToFile(), RecordFileError);
}

}  // namespace
}  // namespace zul
