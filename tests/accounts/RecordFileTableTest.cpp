#include "accounts/RecordFileTable.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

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
  again.SaveToFile();
  EXPECT_EQ(ReadAll(path), Hex("046162636400034b696d0000"));
}

TEST_F(RecordFileTest, KeysDifferingInCaseAreOneKey) {
  ASSERT_NE(table.InsertRecord("ABCD", "pw", "n", ""), nullptr);
  EXPECT_EQ(table.InsertRecord("abcd", "pw2", "m", ""), nullptr);
  EXPECT_FALSE(table.AddRecord("AbCd", "x", "y", ""));
  RecordField* found = table.FindRecord("abcd");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Key, "ABCD");
  EXPECT_EQ(found->Password, "pw");
  EXPECT_TRUE(table.DeleteRecord("aBcD"));
  EXPECT_EQ(table.Count(), 0u);
}

TEST_F(RecordFileTest, SavesInCaseInsensitiveKeyOrderWhateverTheInsertionOrder) {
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
  EXPECT_EQ(ReadAll(path), Hex("0461616161"
                               "0170016e0000"
                               "0462626262"
                               "0171016d017802"));
}

TEST_F(RecordFileTest, AbsentKeysAreReportedByResultAndChangeNothing) {
  table.InsertRecord("aaaa", "p", "n", "");
  EXPECT_EQ(table.UpdateRecord("zzzz", "q", "m", ""), nullptr);
  EXPECT_EQ(table.FindRecord("zzzz"), nullptr);
  EXPECT_FALSE(table.DeleteRecord("zzzz"));
  ASSERT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.Record(0)->Password, "p");
}

TEST_F(RecordFileTest, MissingFileIsCreatedEmptyAndEmptyFileGivesEmptyTable) {
  table.InsertRecord("old1", "", "", "");
  table.LoadFromFile();
  EXPECT_EQ(table.Count(), 0u);
  ASSERT_TRUE(QFile::exists(path));
  EXPECT_EQ(QFile(path).size(), 0);
  table.LoadFromFile();
  EXPECT_EQ(table.Count(), 0u);
}

TEST_F(RecordFileTest, DuplicateInFileKeepsTheFirstRead) {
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
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "c"}));
  table.SaveToFile();
  EXPECT_EQ(ReadAll(path), Hex("016100000000" "016300000000"));

  // A duplicate still uses up one of the Limit reads.
  WriteAll(path, Hex("0161" "00" "00" "00" "00"
                     "0141" "00" "00" "00" "00"
                     "0162" "00" "00" "00" "00"));
  table.LoadFromFile();
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a"}));
}

TEST_F(RecordFileTest, LimitZeroReadsNothingAndRefusesEveryInsertion) {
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
  RecordField* kept = table.FindRecord("dddd");
  table.SetLimit(2);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"cccc", "dddd"}));
  EXPECT_EQ(table.FindRecord("dddd"), kept);  // survivors keep their address
  EXPECT_EQ(ReadAll(path), before);
  table.SetLimit(10);
  table.LoadFromFile();
  EXPECT_EQ(table.Count(), 4u);
}

TEST_F(RecordFileTest, EmptyStringsAreSingleZeroBytes) {
  table.InsertRecord("k", "", "", "");
  table.SaveToFile();
  EXPECT_EQ(ReadAll(path), Hex("016b00000000"));
}

TEST_F(RecordFileTest, SpareIsEmptyAfterLoading) {
  RecordField* r = table.InsertRecord("abcd", "p", "n", "e");
  r->Spare = "in memory only";
  table.SaveToFile();
  table.LoadFromFile();
  ASSERT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.Record(0)->Spare, "");
  EXPECT_EQ(table.Record(0)->Extra, "e");
}

TEST_F(RecordFileTest, StringsPastTheLengthByteAreRefusedAndTheFileStaysReadable) {
  const std::string longest(255, 'x');
  const std::string tooLong(256, 'x');
  EXPECT_NE(table.InsertRecord("ok", longest, longest, longest), nullptr);
  EXPECT_EQ(table.InsertRecord(tooLong, "", "", ""), nullptr);
  EXPECT_EQ(table.InsertRecord("n1", tooLong, "", ""), nullptr);
  EXPECT_EQ(table.UpdateRecord("ok", "", tooLong, ""), nullptr);
  EXPECT_EQ(table.FindRecord("ok")->Nickname, longest);
  table.SaveToFile();
  table.LoadFromFile();
  ASSERT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.Record(0)->Extra, longest);
}

// A corrupt or foreign file loads the whole records before the damage and never more.
struct DamagedFile {
  const char* name;
  const char* hex;
  std::vector<std::string> keys;
};

class DamagedFileTest : public RecordFileTest, public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedFileTest, LoadsTheWholeRecordsBeforeTheDamage) {
  WriteAll(path, Hex(GetParam().hex));
  table.LoadFromFile();
  EXPECT_EQ(Keys(), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFileTest,
    ::testing::Values(
        DamagedFile{"CutInKey", "016100000000" "0562", {"a"}},
        DamagedFile{"CutAfterKeyLength", "016100000000" "04", {"a"}},
        DamagedFile{"CutBeforeStatus", "016100000000" "0162000000", {"a"}},
        DamagedFile{"CutInPassword", "0161" "05616263", {}},
        DamagedFile{"LengthsPointPastEnd", "ff" "414141", {}},
        DamagedFile{"ForeignTextFile", "48656c6c6f2c20776f726c640a", {}},
        DamagedFile{"AllZeroBytes", "0000000000" "0000000000", {""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordFileTest, UnreadableLocationLeavesTableEmptyWithoutError) {
  table.InsertRecord("abcd", "", "", "");
  table.SetFileName(dir.filePath("no/such/dir/user.qdb"));
  table.LoadFromFile();
  EXPECT_EQ(table.Count(), 0u);
}

TEST_F(RecordFileTest, SaveIntoMissingDirectoryRaises) {
  table.SetFileName(dir.filePath("no/such/dir/user.qdb"));
  EXPECT_THROW(table.SaveToFile(), RecordFileError);
}

}  // namespace
}  // namespace zul
