// Ticket codes, the operator's batch and the two ticket files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "accounts/AccountsTestSupport.h"
#include "accounts/AtomicFile.h"
#include "accounts/TicketBatch.h"
#include "accounts/TicketStore.h"
#include "common/CaseFold.h"

namespace zul {
using namespace zul::accounts;
using namespace zul::testing;
namespace {

// Letters drawn in turn from a fixed text, so codes can be predicted.
RandomBelow Letters(std::string letters) {
  // The position lives behind a shared pointer so that copies of the returned function go on
  // drawing from one sequence instead of each starting over.
  auto at = std::make_shared<size_t>(0);
  return [letters, at](uint32_t bound) {
    EXPECT_EQ(bound, 26u);
    // Turns a letter into its index, A being 0 and Q 16, and starts the text again when it runs
    // out.
    return uint32_t(letters[(*at)++ % letters.size()] - 'A');
  };
}

TEST(TicketCode, FifthOfMay2005ForDnabcAndTen) {
  TicketBatch batch;
  const auto g = batch.Generate(10, "DNABC", "010", QDate(2005, 5, 5));
  EXPECT_EQ(g.Count, 10);
  for (const std::string& code : batch.Codes()) {
    ASSERT_EQ(code.size(), 16u) << code;
    EXPECT_EQ(code.substr(0, 3), "Fff");
    EXPECT_EQ(code.substr(6, 5), "DNABC");
    EXPECT_EQ(code.substr(13), "010");
    // A code is 3 date characters, 3 random letters, the 5-letter name, 2 random letters and 3
    // amount digits. Positions 3 to 5 and 11 to 12 are therefore the random ones.
    for (size_t i : {3, 4, 5, 11, 12}) EXPECT_TRUE(code[i] >= 'A' && code[i] <= 'Z') << code;
  }
}

TEST(TicketCode, DateCharactersAsTabled) {
  // The year counts from A for 2000, and the month from a for 0, so May is f. Days do the same up
  // to 19, which is t, then continue with capitals: 20 is A and 31 is L. The year 2026 runs one
  // past Z in ASCII and gives the bracket.
  const std::pair<QDate, const char*> cases[] = {
      {QDate(2005, 5, 19), "Fft"}, {QDate(2005, 5, 20), "FfA"}, {QDate(2005, 5, 31), "FfL"},
      {QDate(2005, 1, 1), "Fbb"},  {QDate(2000, 12, 9), "Amj"}, {QDate(2025, 6, 1), "Zgb"},
      {QDate(2026, 2, 28), "[cI"},
  };
  for (const auto& [date, chars] : cases)
    EXPECT_EQ(TicketDateCharacters(date), chars) << date.toString(Qt::ISODate).toStdString();
}

TEST(TicketCode, RandomLettersFillBothGapsInOrder) {
  TicketBatch batch(Letters("QWERT"));
  // QWE fills the gap after the date and RT the one after the name, five draws for each code.
  EXPECT_EQ(batch.MakeCode("Fff", "DNABC", "010"), "FffQWEDNABCRT010");
}

TEST(TicketCode, AmountIsTheLastThreeDigits) {
  EXPECT_EQ(TicketAmount("FffQWEDNABCRT010"), 10);
  EXPECT_EQ(TicketAmount("FffQWEDNABCRT500"), 500);
  EXPECT_EQ(TicketAmount("FffQWEDNABCRT000"), 0);
  // All three last characters must be digits: a hex-looking text, a sign or a code that is too
  // short gives no amount, which differs from the valid amount 0 above.
  EXPECT_FALSE(TicketAmount("FffQWEDNABCRT0x0"));
  EXPECT_FALSE(TicketAmount("FffQWEDNABCRT-10"));
  EXPECT_FALSE(TicketAmount("10"));
}

TEST(TicketBatch, RepeatedCodesAreCountedAndKeptInOrder) {
  TicketBatch batch(Letters("AAAAA"));  // every code the same
  auto g = batch.Generate(10, "DNABC", "010", QDate(2005, 5, 5));
  // The first of ten equal codes is new and the other nine repeat it. In the second call all ten
  // repeat. Duplicates covers one call, while Count is the size of the whole batch.
  EXPECT_EQ(g.Duplicates, 9);
  EXPECT_EQ(g.Count, 10);
  g = batch.Generate(10, "DNABC", "010", QDate(2005, 5, 5));
  EXPECT_EQ(g.Duplicates, 10);
  EXPECT_EQ(g.Count, 20);

  TicketBatch random;
  random.Generate(10, "DNABC", "010", QDate(2005, 5, 5));
  EXPECT_EQ(random.Generate(10, "DNABC", "010", QDate(2005, 5, 5)).Count, 20);
  // Order has to hold over both calls together, so the second ten are merged in and not just
  // appended.
  EXPECT_TRUE(std::is_sorted(random.Codes().begin(), random.Codes().end(), NoCaseLess{}));
}

TEST(TicketBatch, ReplaceSortsAndDropsBlankLines) {
  TicketBatch batch;
  // Order ignores case, which puts fffAAA before FffBBB, and the space after a code is trimmed.
  batch.Replace({"FffBBB", "", "  ", "fffAAA ", "FffCCC"});
  EXPECT_EQ(batch.Codes(), (std::vector<std::string>{"fffAAA", "FffBBB", "FffCCC"}));
}

TEST(TicketFiles, EveryLineEndsInCrLfAndEmptyIsZeroBytes) {
  EXPECT_EQ(TicketFileBytes({}), QByteArray());
  EXPECT_EQ(TicketFileBytes({"A1", "B2"}), QByteArray("A1\r\nB2\r\n"));
  // CR LF, a lone LF and a lone CR each end a line, and the last line needs no ending.
  EXPECT_EQ(TicketFileCodes("A1\r\nB2\nC3\rD4"), (std::vector<std::string>{"A1", "B2", "C3", "D4"}));
  EXPECT_EQ(TicketFileCodes("A1\r\n\r\n"), (std::vector<std::string>{"A1"}));
}

// Gives each test its own temporary folder and collects what the store logs in lines. Calling Open
// again on the same folder stands for a restart, since the new store knows only what the files
// hold.
class TicketStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureQtApp(); }
  std::unique_ptr<TicketStore> Open(std::string builtin = "5820367253085", QString folder = {}) {
    auto s = std::make_unique<TicketStore>(folder.isEmpty() ? dir.path() : folder, std::move(builtin),
                                           AccountLog{[this](const QString& l) { lines << l; }, {}});
    s->Load();
    return s;
  }
  // Looks only in the fixture's own folder; tests that open a store elsewhere read their files
  // directly.
  QByteArray File(const char* name) const { return ReadAll(QDir(dir.path()).filePath(name)); }

  QTemporaryDir dir;
  QStringList lines;
};

TEST_F(TicketStoreTest, ACodeIsAcceptedOnceAlsoAfterARestart) {
  auto store = Open();
  store->Approve({"FffAAADNABCAA010", "FffBBBDNABCBB020"});
  EXPECT_EQ(File("TicketDB.QDB"), "FffAAADNABCAA010\r\nFffBBBDNABCBB020\r\n");
  // The used file does not exist until a first ticket is redeemed.
  EXPECT_FALSE(QFile::exists(store->UsedPath()));

  EXPECT_TRUE(store->UseTicket("fffaaadnabcaa010"));  // lower case finds its upper-case form
  EXPECT_FALSE(store->UseTicket("FffAAADNABCAA010"));
  EXPECT_EQ(File("TicketDB.QDB"), "FffBBBDNABCBB020\r\n");
  EXPECT_EQ(File("UsedTicketDB.QDB"), "fffaaadnabcaa010\r\n") << "as typed";

  store = Open();
  EXPECT_EQ(store->Tickets(), std::vector<std::string>{"FffBBBDNABCBB020"});
  EXPECT_EQ(store->Used(), std::vector<std::string>{"fffaaadnabcaa010"});
  // The refusal now rests on the used list read from disk, compared without regard to case.
  EXPECT_FALSE(store->UseTicket("FffAAADNABCAA010"));
  EXPECT_TRUE(store->UseTicket("FffBBBDNABCBB020"));
  EXPECT_EQ(File("TicketDB.QDB"), QByteArray());  // an empty list is an empty file
  EXPECT_EQ(File("UsedTicketDB.QDB"), "fffaaadnabcaa010\r\nFffBBBDNABCBB020\r\n");
  EXPECT_FALSE(store->UseTicket(""));
}

TEST_F(TicketStoreTest, ApprovingTwiceAddsTheBatchOnceButKeepsRepeatsWithinIt) {
  auto store = Open();
  const std::vector<std::string> batch{"FffAAADNABCAA010", "FffAAADNABCAA010", "FffBBBDNABCBB010"};
  auto a = store->Approve(batch);
  EXPECT_EQ(a.Added, 3);  // the repeated code is two printed tickets
  // Codes are checked against what was held before the call, not against each other. That is why
  // the same three are all added the first time and all skipped the second.
  a = store->Approve(batch);
  EXPECT_EQ(a.Added, 0);
  EXPECT_EQ(a.Skipped, 3);
  EXPECT_EQ(store->Tickets().size(), 3u);

  // Each use takes one copy off the list. The second succeeds although the code is already among
  // the used ones, because a copy is still left; the third finds none.
  EXPECT_TRUE(store->UseTicket("FffAAADNABCAA010"));
  EXPECT_TRUE(store->UseTicket("FffAAADNABCAA010"));
  EXPECT_FALSE(store->UseTicket("FffAAADNABCAA010"));
  // A used code approved again stays used.
  EXPECT_EQ(store->Approve(batch).Added, 0);
  EXPECT_FALSE(store->UseTicket("fffaaadnabcaa010"));
}

TEST_F(TicketStoreTest, TheBuiltinCodeNeverEntersAFile) {
  // Loading drops the builtin code from a file that already has it, and approving drops it from a
  // batch, so only one of the two codes below counts as added.
  WriteAll(QDir(dir.path()).filePath("TicketDB.QDB"), "5820367253085\r\nFffAAADNABCAA010\r\n");
  auto store = Open();
  EXPECT_EQ(store->Tickets(), std::vector<std::string>{"FffAAADNABCAA010"});
  EXPECT_EQ(store->Approve({"5820367253085", "FffBBBDNABCBB010"}).Added, 1);
  EXPECT_FALSE(File("TicketDB.QDB").contains("5820367253085"));
  EXPECT_FALSE(store->UseTicket("5820367253085"));
}

TEST_F(TicketStoreTest, FilesWithAnyLineEndingAreRead) {
  WriteAll(QDir(dir.path()).filePath("TicketDB.QDB"), "A1\nB2\rC3");
  WriteAll(QDir(dir.path()).filePath("UsedTicketDB.QDB"), "U1\r\n");
  auto store = Open();
  EXPECT_EQ(store->Tickets(), (std::vector<std::string>{"A1", "B2", "C3"}));
  EXPECT_TRUE(store->UseTicket("b2"));
  // The rewrite gives every remaining line CR LF, whatever ending it was read with.
  EXPECT_EQ(File("TicketDB.QDB"), "A1\r\nC3\r\n");
  EXPECT_EQ(File("UsedTicketDB.QDB"), "U1\r\nb2\r\n");
}

TEST_F(TicketStoreTest, AnUnwritableTicketFileRefusesTheRedemptionAndChangesNothing) {
  auto store = Open();
  store->Approve({"A1", "B2"});
  // A directory where the temporary file would go cannot hold files.
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
  // An account such as root can write regardless of the permission bits, and then the failure
  // cannot be provoked.
  if (QFile(QDir(dir.path()).filePath("probe")).open(QIODevice::WriteOnly))
    GTEST_SKIP() << "running with rights that ignore permissions";
  EXPECT_THROW(store->UseTicket("A1"), FileWriteError);
  EXPECT_THROW(store->Approve({"C3"}), FileWriteError);
  // Write permission has to come back for the last redemption below, and for the temporary folder
  // to be removed afterwards.
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The lists in memory must match the untouched files after a failed write; otherwise A1 would be
  // lost without having been redeemed.
  EXPECT_EQ(store->Tickets(), (std::vector<std::string>{"A1", "B2"}));
  EXPECT_TRUE(store->Used().empty());
  EXPECT_TRUE(store->UseTicket("A1"));
}

TEST_F(TicketStoreTest, AnUnreadableFileIsNeverReplaced) {
  const QString path = QDir(dir.path()).filePath("TicketDB.QDB");
  WriteAll(path, "A1\r\n");
  QFile::setPermissions(path, QFile::WriteOwner);
  if (QFile(path).open(QIODevice::ReadOnly)) GTEST_SKIP() << "running with rights that ignore permissions";
  auto store = Open();
  // Loading does not throw on the unreadable file. The store marks itself unusable, after which a
  // redemption is simply refused while an approval throws.
  EXPECT_FALSE(store->Usable());
  EXPECT_FALSE(store->UseTicket("A1"));
  EXPECT_THROW(store->Approve({"B2"}), FileWriteError);
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  // The folder itself is still writable, so swapping in a new file would have worked; the old
  // content shows that the store did not try.
  EXPECT_EQ(ReadAll(path), "A1\r\n");
  EXPECT_FALSE(lines.isEmpty());
}

TEST_F(TicketStoreTest, TemporaryFilesLeftByAKillAreRemovedAtStartAndTheListsKept) {
  WriteAll(dir.filePath("TicketDB.QDB"), "FffAAADNABCAA010\r\n");
  // Leftovers are known by a dot, the list's file name and a suffix of six characters. The suffix
  // keep has four, so that file stays.
  WriteAll(dir.filePath(".TicketDB.QDB.a1B2c3"), "FffAAADNAB");  // a rewrite cut short
  WriteAll(dir.filePath(".UsedTicketDB.QDB.Zz9Yy8"), "");
  WriteAll(dir.filePath(".TicketDB.QDB.keep"), "x");  // not one of ours: another length
  auto store = Open();
  EXPECT_EQ(store->Tickets(), std::vector<std::string>{"FffAAADNABCAA010"});
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{".TicketDB.QDB.keep", "TicketDB.QDB"}));
  // Two files were removed, and each gets one log line.
  EXPECT_EQ(lines.size(), 2) << lines.join("\n").toStdString();
}

TEST_F(TicketStoreTest, AMissingFolderIsMadeForTheOwnerAndAnImpossibleOneIsOneLine) {
  // Made private whatever the umask, missing parents too.
  const QString folder = dir.filePath("refill/tickets");
  auto store = Open("", folder);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
  // The mask includes the set-id and sticky bits, so none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(lines.isEmpty()) << lines.join("\n").toStdString();
  EXPECT_EQ(store->Approve({"A1"}).Added, 1);
  EXPECT_EQ(ReadAll(QDir(folder).filePath("TicketDB.QDB")), "A1\r\n");

  // Under a plain file no folder can be made: said once, and each write fails as it would.
  WriteAll(dir.filePath("plain"), "x");
  const QString impossible = dir.filePath("plain/tickets");
  store = Open("", impossible);
  // No line was logged before this, so a size of 1 means the failed folder was reported exactly
  // once.
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0], "Cannot create the tickets folder " + impossible + " : Not a directory");
  EXPECT_THROW(store->Approve({"B2"}), FileWriteError);

  // Moved to another folder: its lists from then on, the old files left alone.
  store->Reopen(folder);
  // Reopen reads the lists of the new folder itself, with no separate Load.
  EXPECT_EQ(store->Tickets(), std::vector<std::string>{"A1"});
  EXPECT_TRUE(store->UseTicket("A1"));
  EXPECT_EQ(ReadAll(QDir(folder).filePath("UsedTicketDB.QDB")), "A1\r\n");
}

TEST(AtomicFile, ReplacesWholeWithTheGivenPermissions) {
  QTemporaryDir dir;
  const QString path = dir.filePath("secret.txt");
  WriteAll(path, "old");
  ReplaceFile(path, "new", OwnerOnly);
  EXPECT_EQ(ReadAll(path), "new");
  struct stat st{};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Hidden files are listed too, so a temporary file left beside the target would show up here.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"secret.txt"});
  // A missing parent folder is an error here and is not created.
  EXPECT_THROW(ReplaceFile(dir.filePath("missing/x.txt"), "x"), FileWriteError);
}

}  // namespace
}  // namespace zul
