/*
 * Exercises the account commands on the record file: adding, changing, deleting, logging in, and
 * building the image of ids and nicknames. A command answers with a message or a flag, and the
 * tests then compare the places an account lives in: the list of items, the table's records, the
 * bytes of user.qdb and the image. A successful add saves the file and rebuilds the image, whereas
 * records put straight into the table or the file appear in the list only after ReloadUsers. Log
 * lines pile up in view and live, so a test clears them just before the step it measures.
 */
#include "accounts/FileAccountStore.h"
#include "settings/Latin1.h"

#include <gtest/gtest.h>

#include <QDir>

#include "FileAccountCommandsFixture.h"
#include "accounts/AccountsTestSupport.h"
#include "accounts/PasswordHash.h"
#include "accounts/SqlAccountStore.h"

namespace zul {
using namespace zul::settings;
using namespace zul::accounts;
namespace {

using testing::Hex;
using testing::ReadAll;
using testing::WriteAll;

TEST_F(FileAccountCommands, AddChecksInOrderWithTheirMessages) {
  struct Case {
    const char* id;
    const char* message;
  };
  ASSERT_EQ(console->AddAccount("abcd", "pw", "Kim"), "Successfully add new user!");
  // Four characters is the shortest id accepted. Ids are compared without regard to case, but as a
  // whole: abcde is free although abcd is taken.
  const Case cases[] = {
      {"ab c", "Can not use space character for id"},
      {"abc", "Length of the id must be longer then 3"},
      {"Abcd", "ID Already Exist"},
      {"ABCD", "ID Already Exist"},
      {"abcde", "Successfully add new user!"},
  };
  for (const Case& c : cases) EXPECT_EQ(console->AddAccount(c.id, "pw", "n"), c.message) << c.id;
  EXPECT_EQ(ItemTexts(), (std::vector<std::string>{"abcd", "abcde"}));
}

// Line ends separate the entries of the image and of the user directory, so an id or nickname
// holding one could pass for an extra entry.
TEST_F(FileAccountCommands, ControlCharactersInIdOrNicknameAreRefusedAndStoredOnesAreListedEscaped) {
  const QByteArray before = ReadAll(UserQdb());
  for (auto [id, nick] : {std::pair{"root\r\n01", "n"}, {"abcd", "K\nFREE COINS"}, {"ab\tcd", ""}})
    EXPECT_EQ(console->AddAccount(id, "pw", nick), "Can not use control characters in id or nickname") << id;
  EXPECT_TRUE(console->Items().empty());
  EXPECT_EQ(ReadAll(UserQdb()), before);

  // An account that reached the file some other way shows as text the operator can read.
  WriteAll(UserQdb(), Hex("06" "6576696c0d0a" "00" "02" "4b0a" "00" "00"));  // "evil\r\n", "K\n"
  console->ReloadUsers();
  ASSERT_EQ(console->Items().size(), 1u);
  // Escaping happens only for display. The record keeps its raw bytes, which is why the account is
  // still addressed by "evil\r\n" below.
  EXPECT_EQ(Listed(console->Items()[0].Text), "evil\\r\\n");
  EXPECT_EQ(Listed(console->Items()[0].Record->Nickname), "K\\n");
  EXPECT_EQ(console->ModifyAccount("evil\r\n", "", "K\nagain"),
            "Can not use control characters in id or nickname");
  EXPECT_FALSE(console->SetNickname("evil\r\n", "x\ny"));
  EXPECT_EQ(console->Items()[0].Record->Nickname, "K\n");
}

TEST_F(FileAccountCommands, MaximumReachedComesFirstAndChangesNothing) {
  Make(2);
  console->AddAccount("aaaa", "", "");
  console->AddAccount("bbbb", "", "");
  const QByteArray file = ReadAll(UserQdb());
  // "a b" also breaks the space and the length rules, yet the maximum is what gets reported, so
  // that check runs before the others.
  EXPECT_EQ(console->AddAccount("a b", "", ""), "Can not create new user... exceed maximum user...");
  EXPECT_EQ(console->AddAccount("cccc", "", ""), "Can not create new user... exceed maximum user...");
  EXPECT_EQ(console->Items().size(), 2u);
  EXPECT_EQ(ReadAll(UserQdb()), file);
}

TEST_F(FileAccountCommands, AddRefusedByTheTableShowsItsMessageAndStillSavesAndRebuilds) {
  // The table is fuller than the console knows, and the image is older than the table.
  ASSERT_TRUE(console->Table().InsertRecord("abcd", "", "Kim", ""));
  console->Table().SetLimit(1);
  view.clear();
  // 11 bytes are the 3-byte header and the 8 characters of "abcd-Kim".
  const std::vector<QString> rebuilt{"Make User Database...", "Finished Creating UserDatabase(11 bytes)"};
  EXPECT_EQ(console->AddAccount("efgh", "", ""), "Can not create more user account!");
  EXPECT_TRUE(console->Items().empty());
  EXPECT_EQ(view, rebuilt);
  EXPECT_EQ(console->UserDatabaseImage(), Hex("8c0800" "616263642d4b696d"));
  // abcd existed only in memory until now, so finding it in the file shows that the refused add
  // saved the table.
  EXPECT_EQ(ReadAll(UserQdb()), Hex("0461626364" "00" "034b696d" "00" "00"));

  // A save that fails is not the operator's message; the image is rebuilt all the same.
  console->Table().SetWriter([](QFile&, const char*, qint64) -> qint64 { return -1; });
  view.clear();
  EXPECT_EQ(console->AddAccount("efgh", "", ""), "Can not create more user account!");
  EXPECT_EQ(view, rebuilt);
}

TEST_F(FileAccountCommands, TextOutsideLatin1IsRefusedNeverStoredAsQuestionMarks) {
  ASSERT_EQ(console->AddAccount("abcd", "pw", "Kim"), "Successfully add new user!");
  // A lossy conversion would turn the Hangul id below into "?bcd". With that account present, a
  // modify would hit it and change its values unnoticed.
  ASSERT_EQ(console->AddAccount("?bcd", "pw", "Q"), "Successfully add new user!");
  const QByteArray file = ReadAll(UserQdb());
  const QString refused = "Can not use characters outside Latin-1 in id, password or nickname";
  struct Case {
    const char* what;
    QString id, password, nickname;
  } cases[] = {
      {"Hangul nickname", "abcd", "pw", QStringLiteral("김")},
      {"Hangul in the id (would be ?bcd)", QStringLiteral("김bcd"), "pw", "Kim"},
      {"Hangul password", "abcd", QStringLiteral("비밀"), "Kim"},
      {"just past Latin-1", "abcd", "pw", QStringLiteral("\u0100")},
      {"the euro sign", "abcd", "pw", QStringLiteral("\u20ac")},
      {"outside the BMP", "abcd", "pw", QStringLiteral("\U0001F600")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Adding needs an unused id, as abcd would be refused as a duplicate; modifying needs the one
    // that exists. Each call thus has only the characters to fail on.
    EXPECT_EQ(console->AddAccount(c.id == "abcd" ? "efgh" : c.id, c.password, c.nickname), refused);
    EXPECT_EQ(console->ModifyAccount(c.id, c.password, c.nickname), refused);
  }
  EXPECT_EQ(ItemTexts(), (std::vector<std::string>{"abcd", "?bcd"}));
  EXPECT_EQ(console->Items()[0].Record->Nickname, "Kim");
  EXPECT_EQ(console->Items()[1].Record->Nickname, "Q");
  EXPECT_EQ(ReadAll(UserQdb()), file);
  EXPECT_TRUE(console->CheckLogin("abcd", "pw"));

  // Latin-1 itself is stored as its bytes, up to the last of them.
  EXPECT_EQ(console->AddAccount(QStringLiteral("jérôme"), QStringLiteral("pässwd"), QStringLiteral("Jérôme \u00ff")), "Successfully add new user!");
  // Each accented letter is one byte, e9 and f4, so the key has six bytes; in UTF-8 it would have
  // eight and this lookup would miss.
  const RecordField* added = console->Table().FindRecord("j\xe9r\xf4me");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->Nickname, "J\xe9r\xf4me \xff");
  EXPECT_TRUE(console->CheckLogin("j\xe9r\xf4me", "p\xe4sswd"));
}

TEST_F(FileAccountCommands, AddedAccountIsSavedWithAHashNotTheClearPassword) {
  console->AddAccount("abcd", "Secret1", "Kim");
  // A separate table reads the file from disk, so the check does not depend on what the console
  // holds in memory. Name and limit are set before loading.
  RecordFileTable file;
  file.SetFileName(UserQdb());
  file.SetLimit(5);
  file.LoadFromFile();
  ASSERT_EQ(file.Count(), 1u);
  EXPECT_TRUE(IsPasswordHash(file.Record(0)->Password));
  EXPECT_EQ(file.Record(0)->Password.find("Secret1"), std::string::npos);
  EXPECT_TRUE(console->CheckLogin("ABCD", "Secret1").has_value());
}

TEST_F(FileAccountCommands, CheckLoginIsExactInPasswordCaseAndLogs) {
  console->AddAccount("abcd", "Secret", "Kim");
  view.clear();
  live.clear();
  // A wrong password and an unknown id both fail without a line in the view; only the successful
  // login is logged.
  EXPECT_FALSE(console->CheckLogin("abcd", "secret"));
  EXPECT_FALSE(console->CheckLogin("nobody", "Secret"));
  EXPECT_TRUE(view.empty());
  auto user = console->CheckLogin("abcd", "Secret");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->Nickname, "Kim");
  EXPECT_EQ(user->Second, "");
  EXPECT_EQ(view, std::vector<QString>{"Login Str"});
  EXPECT_EQ(live, "Login Str");
}

TEST_F(FileAccountCommands, ClearPasswordFromAnOlderFileIsAcceptedOnceAndReplacedByItsHash) {
  // 04 abcd, password "Pw1" in the clear, nickname Kim.
  WriteAll(UserQdb(), Hex("0461626364" "03507731" "034b696d" "00" "00"));
  console->ReloadUsers();
  // A wrong attempt must not trigger the conversion. The matching login then stores the hash and
  // saves it, and the last login of this test is checked against that hash.
  EXPECT_FALSE(console->CheckLogin("abcd", "pw1"));
  ASSERT_TRUE(console->CheckLogin("abcd", "Pw1"));
  RecordFileTable file;
  file.SetFileName(UserQdb());
  file.SetLimit(5);
  file.LoadFromFile();
  ASSERT_EQ(file.Count(), 1u);
  EXPECT_TRUE(IsPasswordHash(file.Record(0)->Password));
  EXPECT_TRUE(console->CheckLogin("abcd", "Pw1"));
}

TEST_F(FileAccountCommands, ModifyChangesTheValuesNotTheRecordAndEmptyPasswordKeepsTheStoredOne) {
  console->AddAccount("abcd", "first", "Kim");
  // The pointer is kept across ModifyAccount on purpose: the command changes the record in place,
  // and replacing it would leave this pointer dangling.
  RecordField* rec = console->Items()[0].Record;
  const std::string hash = rec->Password;
  EXPECT_EQ(console->ModifyAccount("ABCD", "", "Lee"), "");
  ASSERT_EQ(console->Items().size(), 1u);
  EXPECT_EQ(console->Items()[0].Record, rec);
  // The id as typed becomes the new key, so abcd is now spelled ABCD; lookups still find it under
  // either case.
  EXPECT_EQ(console->Items()[0].Text, "ABCD");
  EXPECT_EQ(rec->Key, "ABCD");
  EXPECT_EQ(rec->Password, hash);
  EXPECT_EQ(rec->Nickname, "Lee");
  EXPECT_EQ(rec->Status, 2);
  EXPECT_TRUE(console->CheckLogin("abcd", "first"));

  EXPECT_EQ(console->ModifyAccount("abcd", "second", "Lee"), "");
  EXPECT_FALSE(console->CheckLogin("abcd", "first"));
  EXPECT_TRUE(console->CheckLogin("abcd", "second"));

  // rec is not used after this point, since the reload reads the records from the file again.
  console->ReloadUsers();
  ASSERT_EQ(console->Items().size(), 1u);
  EXPECT_EQ(console->Items()[0].Record->Nickname, "Lee");
}

TEST_F(FileAccountCommands, ModifyOfAnUnknownIdShowsItsMessage) {
  console->AddAccount("abcd", "", "Kim");
  const QByteArray file = ReadAll(UserQdb());
  EXPECT_EQ(console->ModifyAccount("wxyz", "p", "n"), "System Cannot find the ID");
  EXPECT_EQ(ReadAll(UserQdb()), file);
}

TEST_F(FileAccountCommands, DeleteTerminalRemovesAndSaves) {
  console->AddAccount("aaaa", "", "");
  console->AddAccount("bbbb", "", "");
  console->DeleteAccount(-1);  // nothing selected
  EXPECT_EQ(console->Items().size(), 2u);
  console->DeleteAccount(0);
  EXPECT_EQ(ItemTexts(), std::vector<std::string>{"bbbb"});
  EXPECT_EQ(console->Table().FindRecord("aaaa"), nullptr);
  // Reading the file again shows that the deletion reached the disk and not just the list.
  console->ReloadUsers();
  EXPECT_EQ(ItemTexts(), std::vector<std::string>{"bbbb"});
}

// With no text the length is zero and only the header is left. The two logs differ: live gets both
// messages run together, with one line end after the second, and "(3)" where the view says "(3
// bytes)".
TEST_F(FileAccountCommands, ImageOfAnEmptyTableIsThreeBytesAndLogged) {
  view.clear();
  live.clear();
  console->MakeUserDatabase();
  EXPECT_EQ(console->UserDatabaseImage(), Hex("8c0000"));
  EXPECT_EQ(view, (std::vector<QString>{"Make User Database...", "Finished Creating UserDatabase(3 bytes)"}));
  EXPECT_EQ(live, "Make User Database...Finished Creating UserDatabase(3)\r\n");
}

TEST_F(FileAccountCommands, ImageHoldsIdDashNicknameInKeyOrderSeparatedByLf) {
  console->AddAccount("abcd", "", "Kim");
  EXPECT_EQ(console->UserDatabaseImage(), Hex("8c0800" "616263642d4b696d"));  // 11 bytes
  console->AddAccount("Aaaa", "", "");
  // An empty nickname still keeps its dash: "Aaaa-" is 5 bytes, the LF 1 and "abcd-Kim" 8, which
  // gives 14 = 0x0e, or 17 with the header.
  EXPECT_EQ(console->UserDatabaseImage(), QByteArray("\x8c\x0e\x00" "Aaaa-\nabcd-Kim", 17));
}

TEST_F(FileAccountCommands, ImageLengthIsTakenModulo65536) {
  Make(1000);
  // Each entry is 8 + 1 + 90 = 99 bytes, and 699 separators join the 700 of them: 69999 bytes of
  // text. The two length bytes can hold only 69999 - 65536 = 4463, so a reader cannot take them
  // for the full size.
  for (int i = 0; i < 700; ++i) {
    const QString id = QStringLiteral("user%1").arg(i, 4, 10, QLatin1Char('0'));
    console->Table().InsertRecord(ToLatin1(id), "", std::string(90, 'n'), "");
  }
  // InsertRecord works on the table alone, so the image has to be rebuilt by hand.
  console->MakeUserDatabase();
  const QByteArray image = console->UserDatabaseImage();
  const int text = image.size() - 3;
  ASSERT_GT(text, 65536);
  // The bytes go through uint8_t because a plain char may be signed, and a value from 0x80 up
  // would then spoil the sum.
  EXPECT_EQ(static_cast<uint8_t>(image[1]) | (static_cast<uint8_t>(image[2]) << 8), text % 65536);
}

TEST_F(FileAccountCommands, UpdateAccountChangesTheRecordAndLogsTheRebuildTwice) {
  console->AddAccount("abcd", "pw", "Kim");
  view.clear();
  // UpdateAccount is given the stored hash in place of a clear password and must keep it as it is;
  // hashing it again would make the login with "pw" at the end fail.
  const std::string stored = console->Table().FindRecord("abcd")->Password;
  EXPECT_FALSE(console->UpdateAccount("none", stored, "x"));
  EXPECT_TRUE(view.empty());
  EXPECT_TRUE(console->UpdateAccount("ABCD", stored, "Lee"));
  EXPECT_EQ(std::count(view.begin(), view.end(), QString("Make User Database...")), 2);
  std::vector<std::string> lines;
  console->ListUsers(lines);
  // The key keeps its old spelling although the call said ABCD, unlike ModifyAccount, which takes
  // over the typed case.
  EXPECT_EQ(lines, std::vector<std::string>{"abcd:Lee"});
  EXPECT_TRUE(console->CheckLogin("abcd", "pw"));
}

TEST_F(FileAccountCommands, ANewUserQdbIsReadableByItsOwnerOnly) {
  // Qt reports the rights of the current user beside those of the owner, so the user bits are
  // masked out before comparing.
  EXPECT_EQ(QFile(UserQdb()).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
            QFile::ReadOwner | QFile::WriteOwner);
  // The first check saw the file made during SetUp. Removing it makes the next save create it
  // anew, and the backup below is a third way a file comes into being.
  QFile::remove(UserQdb());
  console->AddAccount("abcd", "pw", "Kim");
  EXPECT_EQ(QFile(UserQdb()).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
            QFile::ReadOwner | QFile::WriteOwner);
  ASSERT_TRUE(console->MakeBackup(dir.filePath("b.qdb")).isEmpty());
  EXPECT_EQ(QFile(dir.filePath("b.qdb")).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
            QFile::ReadOwner | QFile::WriteOwner);
}

TEST(FileAccountTypingFilters, DropTheSeparatorsTheImageAndIdsCannotHold) {
  // The dash parts id from nickname in the image, so neither may hold one. A space is dropped from
  // ids and passwords but stays in a nickname.
  EXPECT_EQ(DropChars("a b-c", IdDroppedChars), "abc");
  EXPECT_EQ(DropChars("p w-d", PasswordDroppedChars), "pwd");
  EXPECT_EQ(DropChars("Big Kim-2", NicknameDroppedChars), "Big Kim2");
}

}  // namespace
}  // namespace zul
