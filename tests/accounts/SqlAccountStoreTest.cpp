// The account store on the account table, over SQLite and PostgreSQL.
#include "accounts/SqlAccountStore.h"

#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>

#include "accounts/AccountTableFixture.h"
#include "accounts/FileAccountStore.h"
#include "accounts/PasswordHash.h"

namespace zul {
using namespace zul::settings;
using namespace zul::accounts;
namespace {

using testing::AccountTableTest;
using testing::Backend;
using testing::Exec;

TEST_P(AccountTableTest, NewAccountHoldsTwentyCoinsAndAHashedPassword) {
  ASSERT_TRUE(store->CreateAccount("kim01", "Secret", "kim@example.org"));
  // The start value of -1 is one that a new account can not have, so a read that stores nothing
  // would show.
  Money coin = -1;
  ASSERT_TRUE(store->ReadCoin("kim01", coin));
  EXPECT_EQ(coin, 20 * OneCoin);
  const std::string pass = Column("kim01", "Pass").toString().toStdString();
  EXPECT_TRUE(IsPasswordHash(pass));
  EXPECT_EQ(Column("kim01", "Email").toString(), "kim@example.org");
  // The nickname of a new account is null, not an empty string.
  EXPECT_TRUE(Column("kim01", "Nickname").isNull());
  EXPECT_TRUE(store->AccountExists("kim01"));
  EXPECT_FALSE(store->AccountExists("nobody"));
}

TEST_P(AccountTableTest, CreateForAnExistingIdIsRefusedAndLeavesTheRow) {
  ASSERT_TRUE(store->CreateAccount("kim01", "first", "a@x"));
  // Moves the balance to 20 - 15 = 5 coins, so that a second creation which reset the row to 20
  // would be noticed.
  store->AddCoin("kim01", -15 * OneCoin, BelowZero::Kept);
  const QVariant pass = Column("kim01", "Pass");
  EXPECT_FALSE(store->CreateAccount("kim01", "second", "b@x"));
  EXPECT_EQ(Column("kim01", "Pass"), pass);
  EXPECT_EQ(Column("kim01", "Email").toString(), "a@x");
  Money coin = 0;
  store->ReadCoin("kim01", coin);
  EXPECT_EQ(coin, 5 * OneCoin);
}

TEST_P(AccountTableTest, PasswordLettersAzCompareWithoutCaseButIdsExactly) {
  // The brackets are there for a reason: [ and { differ by the same 0x20 as a capital and its
  // small letter, as do ] and }. A comparison that just ignores that bit would accept Se{cr}et.
  ASSERT_TRUE(store->CreateAccount("kim01", "Se[cr]et", ""));
  struct Case {
    const char* id;
    const char* password;
    bool ok;
  } cases[] = {
      {"kim01", "Se[cr]et", true}, {"kim01", "sE[CR]ET", true}, {"kim01", "Se{cr}et", false},
      {"kim01", "Secret", false},  {"KIM01", "Se[cr]et", false}, {"nobody", "Se[cr]et", false},
  };
  for (const Case& c : cases) {
    LoginInfo info;
    EXPECT_EQ(store->VerifyLogin(c.id, c.password, info), c.ok) << c.id << " " << c.password;
  }
}

TEST_P(AccountTableTest, ClearPasswordTypedByTheOperatorIsAcceptedAndReplacedByItsHash) {
  // Writes the row directly, with the password in clear, as an operator would leave it.
  Row("typed", "abc1");
  LoginInfo info;
  EXPECT_FALSE(store->VerifyLogin("typed", "abc2", info));
  // A failed login must leave the clear text alone; only a match may replace it.
  EXPECT_EQ(Column("typed", "Pass").toString(), "abc1");
  EXPECT_TRUE(store->VerifyLogin("typed", "ABC1", info));
  const std::string pass = Column("typed", "Pass").toString().toStdString();
  EXPECT_TRUE(IsPasswordHash(pass));
  // The hash made from the login as ABC1 must also accept abc1, so letter case is evened out
  // before hashing.
  EXPECT_TRUE(store->VerifyLogin("typed", "abc1", info));
  EXPECT_FALSE(store->VerifyLogin("typed", "abc2", info));
}

TEST_P(AccountTableTest, LoginReportsTheRowAndThePlan) {
  const QDateTime today(QDate::currentDate(), QTime(0, 0));
  // One second before midnight, so this is the latest moment that still belongs to the day before.
  const QDateTime yesterday = today.addSecs(-1);
  const QDateTime later = today.addDays(30).addSecs(3600);
  Row("old", "pw", {"12.3456", Stamp(yesterday), true, "o@x", true, "a:A\r\nb:B\r\n", "Oldie"});
  Row("today", "pw", {"1", Stamp(today), true, "t@x", false, "", "Today"});
  Row("payg", "pw", {"-2.5", Stamp(yesterday), false, "p@x", false, "", "Payg"});
  Row("fresh", "pw", {"0", Stamp(later), true, "f@x", false, "", "Fresh"});

  LoginInfo info;
  ASSERT_TRUE(store->VerifyLogin("old", "pw", info));
  EXPECT_EQ(info.Plan, "monthly");
  // A monthly plan that ended before today is reported with a fixed date in the year 1 and not
  // with the stored one.
  EXPECT_EQ(info.ServiceEnd, ExpiredServiceEnd());
  EXPECT_EQ(info.ServiceEnd.date(), QDate(1, 1, 1));
  EXPECT_EQ(info.Coin, 123456);
  EXPECT_EQ(info.Email, "o@x");
  EXPECT_TRUE(info.Activated);
  EXPECT_EQ(info.FriendList, "a:A\r\nb:B\r\n");
  EXPECT_EQ(info.Nickname, "Oldie");

  ASSERT_TRUE(store->VerifyLogin("today", "pw", info));
  EXPECT_EQ(info.Plan, "monthly");
  // An end at today's first moment is not yet expired and is reported as stored. The borderline
  // lies between this row and the one a second earlier.
  EXPECT_EQ(info.ServiceEnd, today);
  // The same info is used for each login, so the flag left true by the first account must be
  // overwritten.
  EXPECT_FALSE(info.Activated);
  EXPECT_EQ(info.Coin, OneCoin);

  ASSERT_TRUE(store->VerifyLogin("payg", "pw", info));
  EXPECT_EQ(info.Plan, "payperuse");
  // Without a monthly plan the end date does not matter, so the past date is handed over
  // unchanged. The stored -2.5 coins become -25000 counts.
  EXPECT_EQ(info.ServiceEnd, yesterday);
  EXPECT_EQ(info.Coin, -25000);

  ASSERT_TRUE(store->VerifyLogin("fresh", "pw", info));
  EXPECT_EQ(info.ServiceEnd, later);
}

TEST_P(AccountTableTest, AddCoinAddsToWhatIsStoredAndReportsIt) {
  store->CreateAccount("kim01", "pw", "");
  // From the 20 coins of a new account, one change after the other.
  struct Case {
    // Amounts are in counts, 10000 to a coin, and each row builds on the balance left by the one
    // before. From 20 coins, -25 gives -5, which is kept; +1 gives -4, stored as 0; -1 count is
    // stored as 0 again. The last amount, 900 million coins, needs more than 32 bits.
    Money amount;
    BelowZero rule;
    Money stored;
  } cases[] = {
      {-25 * OneCoin, BelowZero::Kept, -5 * OneCoin},         // a ticket's sum stays negative
      {OneCoin, BelowZero::StoredAsZero, 0},                 // an order's sum below zero is 0
      {-1, BelowZero::StoredAsZero, 0},                      // so is a charge's
      {987654321, BelowZero::Kept, 987654321},
      {-12345, BelowZero::StoredAsZero, 987654321 - 12345},
      {0, BelowZero::Kept, 987654321 - 12345},
      {9'000'000'000'000, BelowZero::Kept, 9'000'000'000'000 + 987654321 - 12345},
  };
  for (const Case& c : cases) {
    const CoinChange change = store->AddCoin("kim01", c.amount, c.rule);
    EXPECT_EQ(change.Result, CoinChange::Stored) << c.amount;
    EXPECT_EQ(change.Coin, c.stored) << c.amount;
    // Reading the balance back checks that the sum reported is also the sum stored.
    Money coin = 42;
    ASSERT_TRUE(store->ReadCoin("kim01", coin));
    EXPECT_EQ(coin, c.stored) << c.amount;
  }
  // A row the operator left without a balance counts as 0.
  Exec(Db(), "UPDATE VUSERS SET Coin = NULL WHERE ID = 'kim01'");
  // In SQL a null plus a number is null, so the missing balance has to be turned into 0 before
  // adding.
  EXPECT_EQ(store->AddCoin("kim01", 3 * OneCoin, BelowZero::Kept).Coin, 3 * OneCoin);
  for (BelowZero rule : {BelowZero::Kept, BelowZero::StoredAsZero})
    EXPECT_EQ(store->AddCoin("nobody", 5, rule).Result, CoinChange::NoSuchAccount);
  // An account that does not exist is a normal answer and not a database failure, so no message is
  // shown.
  EXPECT_TRUE(view.empty());
  Money untouched = 42;
  EXPECT_FALSE(store->ReadCoin("nobody", untouched));
  // A failed read leaves the caller's variable as it was.
  EXPECT_EQ(untouched, 42);
}

// Two servers' connections (or two paths of one) change one balance: the database makes
// each sum, so none is lost whatever either last read.
TEST_P(AccountTableTest, ChangesThroughTwoConnectionsAreBothKept) {
  store->CreateAccount("kim01", "pw", "");
  SqlAccountStore other;
  ASSERT_TRUE(other.OpenTable(scratch.Settings()));
  Money seen = 0;
  ASSERT_TRUE(store->ReadCoin("kim01", seen));
  for (int i = 0; i < 10; ++i) {
    // Each turn adds 10 through one connection and takes 2 through the other, a gain of 8. From 20
    // coins the first turn gives 28 and the tenth 100. A store that wrote back a sum based on its
    // own last reading would lose the other's change.
    EXPECT_EQ(other.AddCoin("kim01", 10 * OneCoin, BelowZero::Kept).Result, CoinChange::Stored);
    EXPECT_EQ(store->AddCoin("kim01", -2 * OneCoin, BelowZero::StoredAsZero).Coin,
              seen + (i + 1) * 8 * OneCoin);
  }
  Money coin = 0;
  ASSERT_TRUE(other.ReadCoin("kim01", coin));
  EXPECT_EQ(coin, 100 * OneCoin);
}

TEST_P(AccountTableTest, ChangesAreVisibleToAnotherConnectionAtOnce) {
  store->CreateAccount("kim01", "pw", "");
  // Leaves exactly 777 counts, a figure that no new account has by default.
  store->AddCoin("kim01", 777 - 20 * OneCoin, BelowZero::Kept);
  SqlAccountStore other;
  ASSERT_TRUE(other.OpenTable(scratch.Settings()));
  Money coin = 0;
  ASSERT_TRUE(other.ReadCoin("kim01", coin));
  EXPECT_EQ(coin, 777);
}

TEST_P(AccountTableTest, NicknameReadAndWrite) {
  store->CreateAccount("kim01", "pw", "");
  std::string nick = "keep";
  store->GetNickname("nobody", nick);
  // An unknown id leaves the variable alone, so a caller has to set its default first.
  EXPECT_EQ(nick, "keep");
  EXPECT_TRUE(store->SetNickname("kim01", "Kim \xE9"));  // Latin-1 byte survives the round trip
  store->GetNickname("kim01", nick);
  EXPECT_EQ(nick, "Kim \xE9");
  EXPECT_FALSE(store->SetNickname("nobody", "x"));
}

// An operator's sqlite3 or a backup may read the file while the server writes.
TEST_P(AccountTableTest, AReaderOfTheFileHoldsUpNoWrite) {
  if (GetParam() != Backend::Sqlite) GTEST_SKIP() << "PostgreSQL readers never block writers";
  store->CreateAccount("kim01", "pw", "");
  const QString name = "zul-test-reader";
  {
    // The inner block makes sure that this object and its queries are gone before removeDatabase
    // below, as Qt requires.
    QSqlDatabase reader = QSqlDatabase::addDatabase("QSQLITE", name);
    reader.setDatabaseName(scratch.Settings().Name);
    reader.setConnectOptions("QSQLITE_BUSY_TIMEOUT=100");
    ASSERT_TRUE(reader.open());
    QSqlQuery mode = Exec(reader, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.next());
    // In this journal mode a reader keeps its own view of the file while another connection
    // writes, which the rest of the test depends on.
    EXPECT_EQ(mode.value(0).toString().toLower(), "wal");
    ASSERT_TRUE(reader.transaction());
    QSqlQuery rows = Exec(reader, "SELECT ID, FriendList FROM VUSERS");
    // Fetching just one row keeps the statement, and with it the read lock, open during the two
    // writes that follow.
    ASSERT_TRUE(rows.next());  // a read in progress
    EXPECT_TRUE(store->SetFriendList("kim01", "amy:Amy\r\n"));
    EXPECT_EQ(store->AddFriendRequest("abcdef", "kim01", 10), RequestKept::Added);
    // Ends the unfinished read first, so that no statement is active when the transaction is
    // rolled back.
    rows.finish();
    reader.rollback();
  }
  QSqlDatabase::removeDatabase(name);
  EXPECT_EQ(Column("kim01", "FriendList").toString(), "amy:Amy\r\n");
}

TEST_P(AccountTableTest, DirectoryListsEveryRowAndSurvivesAClosedTable) {
  store->CreateAccount("bbbb", "pw", "");
  store->CreateAccount("aaaa", "pw", "");
  store->SetNickname("aaaa", "Amy");
  store->RefreshUserDirectory();
  const SharedBytes before = store->UserDirectory();
  const std::string text(before->begin(), before->end());
  // Lines are sorted by id, not by creation, and an account without a nickname still gets its line
  // with nothing after the colon.
  EXPECT_EQ(text, "aaaa:Amy\r\nbbbb:\r\n");

  // This account is created after the refresh, so it must not appear in the bytes already handed
  // out.
  store->CreateAccount("cccc", "pw", "");
  store->CloseTable();
  store->RefreshUserDirectory();
  // A refresh that can not read the table keeps the last good directory instead of putting an
  // empty one in its place.
  EXPECT_EQ(store->UserDirectory(), before);
  EXPECT_EQ(std::string(before->begin(), before->end()), text);
}

TEST_P(AccountTableTest, ClosedTableFailsEveryOperationWithoutCrashing) {
  store->CreateAccount("kim01", "pw", "");
  store->CloseTable();
  LoginInfo info;
  Money coin = 0;
  // A closed table is reported in two ways. These three operations throw, so the caller can tell a
  // failure from a wrong password or an unknown account; the ones below answer with false,
  // Refused, an empty string or Failed.
  EXPECT_THROW(store->VerifyLogin("kim01", "pw", info), AccountStoreError);
  EXPECT_THROW(store->ReadCoin("kim01", coin), AccountStoreError);
  EXPECT_THROW(store->AddFriendEntry("kim01", "a:b"), AccountStoreError);
  EXPECT_FALSE(store->AccountExists("kim01"));
  EXPECT_FALSE(store->CreateAccount("new01", "pw", ""));
  EXPECT_FALSE(store->SetNickname("kim01", "x"));
  EXPECT_FALSE(store->SetFriendList("kim01", "x"));
  EXPECT_FALSE(store->RemoveFriendEntry("kim01", "x"));
  EXPECT_FALSE(store->ReplaceFriendEntry("kim01", "x", "y"));
  EXPECT_EQ(store->AddFriendRequest("a", "kim01", 10), RequestKept::Refused);
  EXPECT_EQ(store->TakeFriendRequests("kim01"), "");
  EXPECT_EQ(store->AddCoin("kim01", 1, BelowZero::StoredAsZero).Result, CoinChange::Failed);
  // A failed change with StoredAsZero shows no message, while the same failure with Kept adds one
  // line to the view.
  EXPECT_TRUE(view.empty());
  EXPECT_EQ(store->AddCoin("kim01", 1, BelowZero::Kept).Result, CoinChange::Failed);
  EXPECT_EQ(view, std::vector<QString>{"Fail to update DB:"});
}

TEST_P(AccountTableTest, OperationsOnlyForTheChosenTableReportFalseOnTheRecordFile) {
  store->CreateAccount("kim01", "pw", "");
  store->CreateAccount("friend", "pw", "");
  store->SetFriendList("kim01", "b:B\r\na:A\r\n");
  QTemporaryDir dir;
  // The file store gets the table store as well, because some of its operations work on the table
  // whichever store is chosen.
  FileAccountStore file(*store, dir.path(), 50);
  Money coin = 42;
  EXPECT_FALSE(file.ReadCoin("kim01", coin));
  EXPECT_EQ(coin, 42);
  EXPECT_FALSE(file.RemoveFriendEntry("kim01", "a:A"));
  EXPECT_FALSE(file.ReplaceFriendEntry("kim01", "a:A", "c:C"));
  EXPECT_EQ(file.AddFriendRequest("friend", "kim01", 10), RequestKept::Refused);
  // The refused operations must not have reached the table through the back door: the friend list
  // is as it was set.
  EXPECT_EQ(Column("kim01", "FriendList").toString(), "b:B\r\na:A\r\n");
  // The table-always operations still work.
  EXPECT_TRUE(file.AccountExists("kim01"));
  // Balances exist only in the table, so this adds 3 counts to the 20 coins there, although the
  // call went to the file store.
  EXPECT_EQ(file.AddCoin("kim01", 3, BelowZero::Kept).Coin, 20 * OneCoin + 3);
  EXPECT_TRUE(file.AddFriendEntry("kim01", "c:C"));
}

TEST_P(AccountTableTest, ReopeningKeepsTheTableAndItsRows) {
  store->CreateAccount("kim01", "pw", "");
  store->CloseTable();
  // Opening creates the table only where it is lacking, so an existing one keeps its rows.
  ASSERT_TRUE(store->OpenTable(scratch.Settings()));
  EXPECT_TRUE(store->AccountExists("kim01"));
}

TEST_P(AccountTableTest, ATableLackingColumnsTheServerUsesIsNotOpenedAndTheyAreNamed) {
  Exec(Db(), "DROP TABLE VUSERS");
  // The balance column is written in small letters and is not in the list of missing ones below,
  // so names are compared without regard to case.
  Exec(Db(), "CREATE TABLE VUSERS (ID VARCHAR(255) PRIMARY KEY, Pass TEXT, coin NUMERIC, Email TEXT)");
  store->CloseTable();
  EXPECT_FALSE(store->OpenTable(scratch.Settings()));
  EXPECT_FALSE(store->TableOpen());
  EXPECT_EQ(store->LastOpenError(),
            "the table VUSERS lacks the columns ServiceEnd, ServiceOn, AccountActivated, Nickname, "
            "FriendList, RequestBackup");
}

TEST_P(AccountTableTest, LostConnectionFailsOneOperationThenReconnects) {
  if (GetParam() != Backend::Postgres) GTEST_SKIP() << "a SQLite file has no connection to lose";
  store->CreateAccount("kim01", "pw", "");
  // Ends the sessions on the scratch database from the server's side, so the store learns of it
  // only with its next statement.
  ASSERT_TRUE(scratch.Admin([&](QSqlQuery& q) {
    return q.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                  scratch.Settings().Name + "'");
  }));
  // The change that meets the lost connection fails and is not tried again on its own, since a
  // second try could add the amount twice.
  EXPECT_EQ(store->AddCoin("kim01", 9, BelowZero::Kept).Result, CoinChange::Failed);
  EXPECT_EQ(view, std::vector<QString>{"Fail to update DB:"});
  // The next call reconnects. The balance grows by 10 and not by 19, which shows that the failed 9
  // was never stored.
  EXPECT_EQ(store->AddCoin("kim01", 10, BelowZero::Kept).Coin, 20 * OneCoin + 10);
  Money coin = 0;
  ASSERT_TRUE(store->ReadCoin("kim01", coin));
  EXPECT_EQ(coin, 20 * OneCoin + 10);
}

TEST_P(AccountTableTest, StatementPastTheTimeoutFailsAlsoAfterAReconnect) {
  if (GetParam() != Backend::Postgres) GTEST_SKIP() << "the timeout is PostgreSQL's";
  DatabaseSettings quick = scratch.Settings();
  quick.StatementTimeoutMs = 200;
  ASSERT_TRUE(store->OpenTable(quick));
  auto slowStatementFails = [&] {
    // The query sleeps for 2 seconds against a limit of 200 ms. The error text is checked too, so
    // that a statement failing for another reason does not count.
    QSqlQuery q(Db());
    return !q.exec("SELECT pg_sleep(2)") && q.lastError().text().contains("statement timeout");
  };
  EXPECT_TRUE(slowStatementFails());
  ASSERT_TRUE(scratch.Admin([&](QSqlQuery& q) {
    return q.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                  quick.Name + "'");
  }));
  store->AddCoin("nobody", 1, BelowZero::Kept);  // fails on the lost connection and marks it for a reconnect
  // Makes the store connect again. PostgreSQL keeps the timeout per session, so the new one has no
  // limit until the store sets it anew.
  store->AccountExists("nobody");
  EXPECT_TRUE(slowStatementFails());
}

INSTANTIATE_TEST_SUITE_P(Stores, AccountTableTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), testing::BackendName);

TEST(AccountTableOpen, UnreachableDatabaseFailsToOpenAndOperationsFail) {
  testing::EnsureQtApp();
  DatabaseSettings s;
  s.Kind = DatabaseSettings::Driver::Postgres;
  s.Host = "127.0.0.1";
  s.Port = 1;  // nothing listens there
  s.Name = "nothing";
  SqlAccountStore store;
  EXPECT_FALSE(store.OpenTable(s));
  // The reason has to be kept for the operator, as OpenTable itself only answers false.
  EXPECT_FALSE(store.LastOpenError().isEmpty());
  EXPECT_FALSE(store.TableOpen());
  EXPECT_FALSE(store.AccountExists("x"));

  DatabaseSettings file;
  // With the default driver the name is a file path. SQLite creates a missing file but not a
  // missing directory, so the open fails.
  file.Name = "/no/such/dir/RAVAZE.db";
  EXPECT_FALSE(store.OpenTable(file));
}

}  // namespace
}  // namespace zul
