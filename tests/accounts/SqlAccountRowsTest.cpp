// The operator's grid operations on the account table, over SQLite and PostgreSQL.
#include "accounts/SqlAccountStore.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <functional>
#include <optional>

#include "accounts/AccountStoreSupport.h"
#include "accounts/PasswordHash.h"

namespace zul {
using namespace zul::settings;
using namespace zul::accounts;
namespace {

using testing::Backend;

// Positions of columns in a row as ReadRows returns it. The same numbers are the keys of the
// values given to SaveRow and InsertRow.
constexpr int Pass = 1, Coin = 2, ServiceOn = 5, Email = 6, Nickname = 9;

// Starts each test with two accounts, leeho and kimsu, created in the reverse of their sorted
// order, on a scratch database of the backend under test.
class AccountRowsTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why;
    // A backend that can not be set up skips its tests with the reason, so the others still run.
    if (!scratch.Create(GetParam(), why)) GTEST_SKIP() << why;
    store = std::make_unique<SqlAccountStore>();
    ASSERT_TRUE(store->OpenTable(scratch.Settings())) << store->LastOpenError().toStdString();
    ASSERT_TRUE(store->CreateAccount("leeho", "pw", "lee@x"));
    ASSERT_TRUE(store->CreateAccount("kimsu", "pw", "kim@x"));
    ASSERT_TRUE(store->SetNickname("kimsu", "Kim"));
    // Connected only after the accounts exist, so changes starts at 0 and counts what the test
    // itself does.
    QObject::connect(store.get(), &SqlAccountStore::TableChanged, [this] { ++changes; });
  }
  // The rows' values of one column, in the order read.
  std::vector<QString> ColumnOf(int column) {
    std::vector<QString> out;
    // The loop runs over a member of the returned value, which keeps the whole temporary alive
    // until the loop ends.
    for (const QVariantList& row : store->ReadRows().Rows) out.push_back(row[column].toString());
    return out;
  }

  testing::ScratchDatabase scratch;
  std::unique_ptr<SqlAccountStore> store;
  int changes = 0;
};

TEST_P(AccountRowsTest, ReadsTheElevenColumnsByIdWithBlankValuesOfTheirKinds) {
  const AccountRows read = store->ReadRows();
  ASSERT_EQ(read.Rows.size(), 2u);
  for (const QVariantList& row : read.Rows) EXPECT_EQ(row.size(), AccountRowColumnCount);
  // The row of kimsu comes first although leeho was created first, so the order is by id. Other
  // tests rely on this and take index 1 for leeho.
  EXPECT_EQ(read.Rows[0][AccountRowId].toString(), "kimsu");
  EXPECT_EQ(read.Rows[0][Nickname].toString(), "Kim");
  EXPECT_EQ(read.Rows[0][Coin].toDouble(), 20.0);
  EXPECT_TRUE(IsPasswordHash(read.Rows[0][Pass].toString().toStdString()));
  EXPECT_TRUE(read.Rows[0][ServiceOn].isNull());
  EXPECT_EQ(read.Rows[1][Email].toString(), "lee@x");
  ASSERT_EQ(read.Blank.size(), AccountRowColumnCount);
  // The blank values are null but still carry their type, so an empty row knows that Email holds
  // text.
  for (const QVariant& v : read.Blank) EXPECT_TRUE(v.isNull());
  EXPECT_EQ(read.Blank[Email].metaType(), QMetaType::fromType<QString>());
}

TEST_P(AccountRowsTest, SaveWritesOnlyTheGivenColumnsAndCanChangeTheId) {
  store->SaveRow("leeho", {{Email, QString("new@x")}, {Coin, 55.0}});
  // Two columns saved in one call give one change signal.
  EXPECT_EQ(changes, 1);
  QVariantList row = store->ReadRows().Rows[1];
  EXPECT_EQ(row[Email].toString(), "new@x");
  EXPECT_EQ(row[Coin].toDouble(), 55.0);
  // Pass was not among the given values, so the hash is still there.
  EXPECT_TRUE(IsPasswordHash(row[Pass].toString().toStdString()));

  store->SaveRow("leeho", {{AccountRowId, QString("aaron")}});
  // The row now sorts first under its new id, and the address checked below shows that it was
  // renamed and not replaced by a blank one.
  EXPECT_EQ(ColumnOf(AccountRowId), (std::vector<QString>{"aaron", "kimsu"}));
  EXPECT_EQ(ColumnOf(Email)[0], "new@x");
}

// An operator's balance is one addition: its difference from the figure shown, or, with none
// shown, from the figure read in the same transaction. A change stored after the figure was
// shown is kept; the answer is the balance stored.
TEST_P(AccountRowsTest, ABalanceSetIsTheDifferenceFromTheFigureShown) {
  struct Case {
    const char* what;
    // The balance the operator had in view, or nothing if none was shown.
    std::optional<Money> shown;
    // What the server adds or takes after that figure was shown and before the operator saves.
    Money meanwhile;
    QVariant typed;
    Money stored;
  } cases[] = {
      {"a charge after the figure was shown", 20 * OneCoin, -3 * OneCoin, QString("50"), 47 * OneCoin},
      {"a refill after the figure was shown", 20 * OneCoin, 10 * OneCoin, 5.5, 155000},
      {"taking off more than a charge left", 20 * OneCoin, -15 * OneCoin, QString("0"), 0},
      {"exact to the last count", 20 * OneCoin, -1, QString("0.0001"), 0},
      {"no figure shown: the one stored is replaced", std::nullopt, -3 * OneCoin, QString("50"), 50 * OneCoin},
  };
  // First case: 20 coins less a charge of 3 leave 17; typing 50 over a shown 20 means +30, so 47
  // is stored. Second: 20 + 10 = 30, and 5.5 - 20 = -14.5 gives 15.5 coins, or 155000 counts.
  // Third: 5 - 20 falls below zero and is stored as 0. Fourth: 199999 counts less 199999 leave 0.
  // With no figure shown, 17 is simply replaced by 50.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Money now = 0;
    ASSERT_TRUE(store->ReadCoin("leeho", now));
    // Brings the balance back to exactly 20 coins whatever the case before left.
    ASSERT_EQ(store->AddCoin("leeho", 20 * OneCoin - now, BelowZero::Kept).Result, CoinChange::Stored);
    ASSERT_EQ(store->AddCoin("leeho", c.meanwhile, BelowZero::StoredAsZero).Result, CoinChange::Stored);
    const std::optional<Money> answered = store->SaveRow("leeho", {{Coin, c.typed}, {Email, QString("set@x")}}, c.shown);
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, c.stored);
    ASSERT_TRUE(store->ReadCoin("leeho", now));
    EXPECT_EQ(now, c.stored);
    EXPECT_EQ(ColumnOf(Email)[1], "set@x") << "the other columns in the same statement";
  }
  // The optional result is filled only when a balance was among the values; passing a shown figure
  // does not change that.
  EXPECT_FALSE(store->SaveRow("leeho", {{Email, QString("no@x")}}, 20 * OneCoin)) << "no balance given, none told";
  // Text that is no number, empty text and a null value are all refused, with or without a shown
  // figure. None of them may be taken for 0, which would wipe the balance.
  for (const QVariant& typed : {QVariant(QString("abc")), QVariant(QString()), QVariant()}) {
    SCOPED_TRACE(typed.toString().toStdString());
    EXPECT_THROW(store->SaveRow("leeho", {{Coin, typed}}, 20 * OneCoin), AccountStoreError);
    EXPECT_THROW(store->SaveRow("leeho", {{Coin, typed}}), AccountStoreError);
  }
  EXPECT_THROW(store->SaveRow("nobody", {{Coin, 5.0}}, 0), AccountStoreError);
  EXPECT_THROW(store->SaveRow("nobody", {{Coin, 5.0}}), AccountStoreError);
  Money now = 0;
  ASSERT_TRUE(store->ReadCoin("leeho", now));
  // Still the 50 coins of the last case, so the refused saves changed nothing.
  EXPECT_EQ(now, 50 * OneCoin);
}

TEST_P(AccountRowsTest, AClearPasswordTypedInTheGridIsKeptUntilItsFirstLogin) {
  store->SaveRow("leeho", {{Pass, QString("Typed1")}});
  // The grid stores the password as typed. It is replaced by a hash only when a login matches it,
  // and that match ignores letter case.
  EXPECT_EQ(ColumnOf(Pass)[1], "Typed1");
  LoginInfo info;
  EXPECT_TRUE(store->VerifyLogin("leeho", "TYPED1", info));
  EXPECT_TRUE(IsPasswordHash(ColumnOf(Pass)[1].toStdString()));
}

TEST_P(AccountRowsTest, InsertAndDelete) {
  store->InsertRow({{AccountRowId, QString("newid")}, {Pass, QString("abc1")}, {Nickname, QString("New")}});
  const AccountRows read = store->ReadRows();
  ASSERT_EQ(read.Rows.size(), 3u);
  EXPECT_EQ(read.Rows[2][AccountRowId].toString(), "newid");
  EXPECT_EQ(read.Rows[2][Pass].toString(), "abc1");
  // Columns left out of an insert stay null. Only CreateAccount gives the 20 starting coins.
  EXPECT_TRUE(read.Rows[2][Coin].isNull()) << "nothing is added to what the operator typed";
  LoginInfo info;
  EXPECT_TRUE(store->VerifyLogin("newid", "abc1", info));

  store->DeleteRow("kimsu");
  store->DeleteRow("nobody");  // already gone: nothing to do
  EXPECT_EQ(ColumnOf(AccountRowId), (std::vector<QString>{"leeho", "newid"}));
  EXPECT_EQ(changes, 3);  // the login's new hash, the insert, one delete
}

TEST_P(AccountRowsTest, ARestoreWritesRowsBackOrAddsThemAndIsAllOrNothing) {
  const std::vector<QVariantList> saved = store->ReadRows().Rows;
  std::vector<AccountRowValues> backup;
  for (const QVariantList& row : saved) {
    AccountRowValues values;
    // Every column is copied, nulls and password hash included, so a restored account can log in
    // with its old password.
    for (int c = 0; c < AccountRowColumnCount; ++c) values[c] = row[c];
    backup.push_back(values);
  }
  store->DeleteRow("kimsu");
  store->SaveRow("leeho", {{Email, QString("changed@x")}});
  // Covers both ways of restoring in one call: leeho still exists and is overwritten, kimsu is
  // gone and is added again.
  store->RestoreRows(backup);
  EXPECT_EQ(store->ReadRows().Rows, saved);
  LoginInfo info;
  EXPECT_TRUE(store->VerifyLogin("kimsu", "pw", info));

  // One row the table refuses: none of them is written.
  store->DeleteRow("kimsu");
  // The euro sign is outside Latin-1. It spoils leeho, the second row of the backup, while kimsu
  // before it is valid.
  backup[1][Email] = QStringLiteral("\u20ac@x");
  EXPECT_THROW(store->RestoreRows(backup), AccountStoreError);
  // The valid kimsu must not have been added either, or the restore would have been left half
  // done.
  EXPECT_EQ(ColumnOf(AccountRowId), (std::vector<QString>{"leeho"}));
}

TEST_P(AccountRowsTest, RefusedWritesThrowAndLeaveTheRows) {
  const std::vector<QVariantList> before = store->ReadRows().Rows;
  struct Case {
    const char* what;
    // Kept as a function so that the loop can run each write under the same checks: it throws, and
    // the rows read afterwards equal those read before.
    std::function<void()> write;
  } cases[] = {
      {"absent id", [&] { store->SaveRow("nobody", {{Email, QString("x")}}); }},
      {"id taken", [&] { store->SaveRow("leeho", {{AccountRowId, QString("kimsu")}}); }},
      {"insert without id", [&] { store->InsertRow({{Email, QString("x")}}); }},
      {"insert with empty id", [&] { store->InsertRow({{AccountRowId, QString()}, {Email, QString("x")}}); }},
      {"insert of a taken id", [&] { store->InsertRow({{AccountRowId, QString("kimsu")}, {Email, QString("x")}}); }},
      {"unknown column", [&] { store->SaveRow("leeho", {{AccountRowColumnCount, QString("x")}}); }},
      {"nickname outside Latin-1", [&] { store->SaveRow("leeho", {{Nickname, QStringLiteral("김")}}); }},
      {"one of several values outside Latin-1",
       [&] { store->SaveRow("leeho", {{Coin, 5.0}, {Email, QStringLiteral("lee@\u20ac.x")}}); }},
      {"insert of an id outside Latin-1", [&] { store->InsertRow({{AccountRowId, QStringLiteral("김abcd")}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.write(), AccountStoreError);
    EXPECT_EQ(store->ReadRows().Rows, before);
  }
  // A refused write must not announce a change either, or listeners would reload for nothing.
  EXPECT_EQ(changes, 0);

  store->CloseTable();
  // A closed table throws here too, so that an empty list can not be mistaken for a table without
  // accounts.
  EXPECT_THROW(store->ReadRows(), AccountStoreError);
  EXPECT_THROW(store->SaveRow("leeho", {{Email, QString("x")}}), AccountStoreError);
  EXPECT_THROW(store->InsertRow({{AccountRowId, QString("x")}}), AccountStoreError);
  EXPECT_THROW(store->DeleteRow("leeho"), AccountStoreError);
}

TEST_P(AccountRowsTest, TheReasonNamesTheDatabaseError) {
  try {
    store->InsertRow({{AccountRowId, QString("kimsu")}});
    // Without this the test would pass when nothing is thrown at all.
    FAIL() << "a taken id was inserted";
  } catch (const AccountStoreError& e) {
    const std::string what = e.what();
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix.
    EXPECT_EQ(what.rfind("account not written: ", 0), 0u) << what;
    // The reason differs between the databases, so only the presence of some text longer than
    // three characters is asked for.
    EXPECT_GT(what.size(), std::string("account not written: ").size() + 3) << what;
  }
}

TEST_P(AccountRowsTest, TextOutsideLatin1IsRefusedByNameAndLatin1IsReadBackAsItsBytes) {
  try {
    store->SaveRow("leeho", {{Nickname, QStringLiteral("김")}});
    FAIL() << "written";
  } catch (const AccountStoreError& e) {
    // The message names the column, which tells the operator which cell to correct.
    EXPECT_STREQ(e.what(), "account not written: can not use characters outside Latin-1 in Nickname");
  }
  store->SaveRow("leeho", {{Nickname, QStringLiteral("Jérôme \u00ff")}});
  std::string nickname;
  store->GetNickname("leeho", nickname);
  // The store hands out one byte per character, so the accented e is e9 and not the two bytes of
  // UTF-8. The last character, ff, is the highest that Latin-1 has.
  EXPECT_EQ(nickname, "J\xe9r\xf4me \xff");
}

INSTANTIATE_TEST_SUITE_P(Stores, AccountRowsTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);

}  // namespace
}  // namespace zul
