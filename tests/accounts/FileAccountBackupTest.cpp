// The record file's backups and restores, and files it cannot take.
#include <gtest/gtest.h>

#include <QDir>

#include "FileAccountCommandsFixture.h"
#include "accounts/AccountsTestSupport.h"
#include "settings/Latin1.h"

namespace zul {
using namespace zul::settings;
using namespace zul::accounts;
namespace {

using testing::Hex;
using testing::ReadAll;
using testing::WriteAll;

// Restoring has to undo both kinds of change made after the backup: a deleted account comes back
// and one added since disappears.
TEST_F(FileAccountCommands, BackupThenRestoreBringsTheBackedUpAccountsBack) {
  console->AddAccount("bbbb", "pw", "B");
  console->AddAccount("aaaa", "pw", "A");
  const QString backup = dir.filePath("backup.qdb");
  EXPECT_EQ(console->MakeBackup(backup), "");
  EXPECT_EQ(ReadAll(backup), ReadAll(UserQdb()));
  // Writing the backup must not leave the table pointed at backup.qdb, or the next change would be
  // saved there.
  EXPECT_EQ(console->Table().FileName(), UserQdb());

  // The list keeps the order of adding, so row 0 is bbbb, although the image goes by key. The
  // login at the end therefore uses the very account deleted here.
  console->DeleteAccount(0);
  console->AddAccount("cccc", "pw", "C");
  EXPECT_EQ(console->RestoreBackup(backup), "");
  EXPECT_EQ(ItemTexts(), (std::vector<std::string>{"aaaa", "bbbb"}));
  EXPECT_EQ(ReadAll(UserQdb()), ReadAll(backup));
  // After 8c comes the text length, low byte first: 6 + 1 + 6 = 13 = 0x0d, so 16 bytes in all. The
  // literal is split because \x00 followed by "aaaa" would be read as one long hex escape.
  EXPECT_EQ(console->UserDatabaseImage(), QByteArray("\x8c\x0d\x00" "aaaa-A\nbbbb-B", 16));
  EXPECT_EQ(console->Table().FileName(), UserQdb());
  EXPECT_TRUE(console->CheckLogin("bbbb", "pw"));
}

TEST_F(FileAccountCommands, ADamagedUserFileIsLoggedAndKeptAsideBeforeAnyRewrite) {
  console->AddAccount("aaaa", "pw", "A");
  console->AddAccount("bbbb", "pw", "B");
  QByteArray bytes = ReadAll(UserQdb());
  // 07 announces a key of seven bytes but only one follows, so record 3 starts two bytes before
  // the end, the offset expected in the message.
  bytes.append(QByteArray::fromHex("0763"));  // a record cut short after it
  WriteAll(UserQdb(), bytes);
  view.clear();
  live.clear();
  console->ReloadUsers();
  EXPECT_EQ(ItemTexts(), (std::vector<std::string>{"aaaa", "bbbb"}));
  const QString line = QString("user.qdb: record 3 at byte %1 does not parse; kept the first 2").arg(bytes.size() - 2);
  ASSERT_GE(view.size(), 2u);
  EXPECT_EQ(view[0], line);
  EXPECT_TRUE(view[1].startsWith("user.qdb: the whole file is kept as user.qdb.damaged-")) << view[1].toStdString();
  EXPECT_TRUE(live.startsWith((line + "\r\n").toLatin1()));
  // The next change rewrites user.qdb; the copy holds every byte of what was there.
  console->AddAccount("cccc", "pw", "C");
  const QStringList copies = QDir(dir.path()).entryList({"user.qdb.damaged-*"}, QDir::Files);
  ASSERT_EQ(copies.size(), 1);
  EXPECT_EQ(ReadAll(dir.filePath(copies[0])), bytes);
}

TEST_F(FileAccountCommands, RestoreRefusesMissingUnreadableAndEmptyBackups) {
  console->AddAccount("abcd", "pw", "Kim");
  const QByteArray file = ReadAll(UserQdb());
  const QString empty = dir.filePath("empty.qdb");
  WriteAll(empty, {});
  const QString foreign = dir.filePath("foreign.qdb");
  WriteAll(foreign, "Hello, world\n");
  const QString missing = dir.filePath("missing.qdb");
  EXPECT_EQ(console->RestoreBackup(missing), "Can not read the backup file: " + missing);
  EXPECT_FALSE(QFile::exists(missing));
  EXPECT_EQ(console->RestoreBackup(dir.path()), "Can not read the backup file: " + dir.path());
  // An empty file is not reported as damaged, so it needs its own refusal; taking it would wipe
  // the accounts in user.qdb.
  EXPECT_EQ(console->RestoreBackup(empty), "The backup file holds no user account: " + empty);
  // The first byte, 'H' = 0x48, reads as a key length of 72 with only 12 bytes behind it, so not
  // even one record parses.
  EXPECT_EQ(console->RestoreBackup(foreign),
            "The backup file is damaged, nothing restored: foreign.qdb: record 1 at byte 0 does not "
            "parse; kept the first 0");
  EXPECT_EQ(ReadAll(UserQdb()), file);
  EXPECT_EQ(ItemTexts(), std::vector<std::string>{"abcd"});
}

// A backup of `ids` (one record each, password "pw" in the clear), as a bigger table wrote it.
QByteArray BackupOf(const std::vector<std::string>& ids) {
  QByteArray out;
  for (const std::string& id : ids) {
    out.append(static_cast<char>(id.size()));
    out.append(id.data(), static_cast<qsizetype>(id.size()));
    // Key, password, nickname and extra each follow a length byte, and one status byte ends the
    // record. With a four-byte id that makes 1 + 4 + 7 = 12 bytes, which the offset 6 * 12 below
    // relies on.
    out.append(Hex("02" "7077" "01" "4e" "00" "00"));  // "pw", nickname "N", no extra, status 0
  }
  return out;
}

TEST_F(FileAccountCommands, RestoreOfABackupPastTheLimitTakesItsFirstRecordsAndSaysHowMany) {
  console->AddAccount("zzzz", "pw", "Z");
  const QString backup = dir.filePath("b.qdb");
  const QByteArray bytes = BackupOf({"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff", "gggg"});
  WriteAll(backup, bytes);
  EXPECT_EQ(console->RestoreBackup(backup),
            "The backup file holds more user accounts than the maximum: 5 restored, 2 left out: " + backup);
  const std::vector<std::string> first{"aaaa", "bbbb", "cccc", "dddd", "eeee"};
  EXPECT_EQ(ItemTexts(), first);
  // This comparison has to come before the logins: a successful login replaces a clear password
  // with its hash and saves, after which the bytes would differ from the backup's.
  EXPECT_EQ(ReadAll(UserQdb()), BackupOf(first));
  EXPECT_TRUE(console->UserDatabaseImage().endsWith("dddd-N\neeee-N"));
  EXPECT_TRUE(console->CheckLogin("eeee", "pw"));
  EXPECT_FALSE(console->CheckLogin("ffff", "pw"));
  // The backup is read, never rewritten or copied aside; user.qdb now fits its limit.
  EXPECT_EQ(ReadAll(backup), bytes);
  EXPECT_EQ(QDir(dir.path()).entryList({"*.damaged-*"}, QDir::Files), QStringList());

  // Damage anywhere in the backup, even past the limit, still restores nothing.
  QByteArray cut = bytes;
  // Record 7 starts at byte 72 and loses its nickname byte, extra and status. It lies past the
  // limit of 5, so the whole backup has to be parsed before the limit is applied.
  cut.chop(3);
  WriteAll(backup, cut);
  // Without aaaa the table differs from the backup, so a partial restore would show up as aaaa
  // coming back.
  console->DeleteAccount(0);
  const QByteArray kept = ReadAll(UserQdb());
  EXPECT_EQ(console->RestoreBackup(backup),
            QString("The backup file is damaged, nothing restored: b.qdb: record 7 at byte %1 does not parse; "
                    "kept the first 6").arg(6 * 12));
  EXPECT_EQ(ReadAll(UserQdb()), kept);
  EXPECT_EQ(ItemTexts(), (std::vector<std::string>{"bbbb", "cccc", "dddd", "eeee"}));

  // With no room at all nothing is taken, and user.qdb is not emptied.
  WriteAll(backup, bytes);
  // The reload under a limit of 0 empties the table in memory while user.qdb keeps its four
  // records; a restore that saved this table would lose them.
  console->Table().SetLimit(0);
  console->ReloadUsers();
  EXPECT_EQ(console->RestoreBackup(backup),
            "The backup file holds more user accounts than the maximum: 0 restored, 7 left out: " + backup);
  EXPECT_EQ(ReadAll(UserQdb()), kept);
}

TEST_F(FileAccountCommands, BackupIntoAnUnwritablePlaceReportsTheErrorAndKeepsSavingToUserQdb) {
  console->AddAccount("abcd", "pw", "Kim");
  const QString message = console->MakeBackup(dir.filePath("no/such/dir/b.qdb"));
  EXPECT_FALSE(message.isEmpty());
  EXPECT_EQ(console->Table().FileName(), UserQdb());
}

TEST_F(FileAccountCommands, AChangeUserQdbCannotTakeIsReportedAsFailedAndUndone) {
  console->AddAccount("abcd", "pw", "Kim");
  console->AddAccount("efgh", "pw", "Lee");
  const QByteArray file = ReadAll(UserQdb());
  const QByteArray image = console->UserDatabaseImage();
  // Like QFile::write, the writer reports an error as -1, so from here on no save succeeds.
  console->Table().SetWriter([](QFile&, const char*, qint64) -> qint64 { return -1; });

  const QString added = console->AddAccount("ijkl", "pw", "Park");
  EXPECT_TRUE(added.startsWith("The new user is not added: Cannot write file")) << added.toStdString();
  EXPECT_FALSE(console->CheckLogin("ijkl", "pw").has_value());
  // This one call would change the case of the key, the password and the nickname, so undoing it
  // has to put back all three.
  const QString changed = console->ModifyAccount("ABCD", "new", "Big Kim");
  EXPECT_TRUE(changed.startsWith("The user is not changed: ")) << changed.toStdString();
  EXPECT_TRUE(console->CheckLogin("abcd", "pw").has_value());
  const QString deleted = console->DeleteAccount(1);
  EXPECT_TRUE(deleted.startsWith("The user is not deleted: ")) << deleted.toStdString();
  EXPECT_FALSE(console->SetNickname("efgh", "Lee2"));

  // Memory is what the file holds, and the file is as it was.
  EXPECT_EQ(ReadAll(UserQdb()), file);
  EXPECT_EQ(ItemTexts(), (std::vector<std::string>{"abcd", "efgh"}));
  EXPECT_EQ(console->Items()[0].Record->Nickname, "Kim");
  EXPECT_EQ(console->Items()[1].Record->Nickname, "Lee");
  EXPECT_EQ(console->UserDatabaseImage(), image);
  // A null writer brings back normal writing. Repeating the same add also proves that the failed
  // one left no trace, since a leftover record would give "ID Already Exist".
  console->Table().SetWriter(nullptr);
  EXPECT_EQ(console->AddAccount("ijkl", "pw", "Park"), "Successfully add new user!");
}

}  // namespace
}  // namespace zul
