// Card orders: the order text, the sealed card number and the table ORDERDB, over SQLite
// and PostgreSQL.
#include "accounts/OrderStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDirIterator>

#include "accounts/AccountStoreSupport.h"
#include "accounts/AccountTexts.h"
#include "accounts/CardNumberKey.h"
#include "accounts/CreditOrder.h"
#include "accounts/SqlAccountStore.h"

namespace zul {
using namespace zul::settings;
using namespace zul::accounts;
namespace {

using testing::Backend;
using testing::Exec;
using testing::ReadAll;

// CRLF, LF and CR alone all split the text, and a line end after the sixth line adds nothing. The
// amount is kept in units of 1/10000 coin: 12.5 becomes 125000.
TEST(CreditOrderText, SixLinesWithAnyLineEnding) {
  for (const char* text : {"kim01\r\nVisa\r\nKim Su\r\n12.5\r\n12/07\r\n4111111111111111",
                           "kim01\nVisa\nKim Su\n12.5\n12/07\n4111111111111111\n",
                           "kim01\rVisa\rKim Su\r12.5\r12/07\r4111111111111111"}) {
    const auto o = ParseCreditOrder(text);
    ASSERT_TRUE(o) << text;
    EXPECT_EQ(o->Id, "kim01");
    EXPECT_EQ(o->Card, "Visa");
    EXPECT_EQ(o->CardHolder, "Kim Su");
    EXPECT_EQ(o->Amount, 125000);
    EXPECT_EQ(o->Expiry, "12/07");
    EXPECT_EQ(o->Number, "4111111111111111");
  }
}

TEST(CreditOrderText, RefusedOrders) {
  const char* refused[] = {
      "kim01\r\nVisa\r\nKim Su\r\n12.5\r\n12/07\r\n",       // five lines
      "",                                                   // nothing
      "kim01\nVisa\nKim Su\nten\n12/07\n4111",              // amount not a number
      "kim01\nVisa\nKim Su\n0\n12/07\n4111",                // nothing bought
      "kim01\nVisa\nKim Su\n-5\n12/07\n4111",               // negative
      "kim01\nVisa\nKim Su\nnan\n12/07\n4111",
      "kim01\nVisa\nKim Su\n1e300\n12/07\n4111",            // past any balance
      "\nVisa\nKim Su\n10\n12/07\n4111",                    // no account
      "kim01\nVisa\nKim Su\n10\n12/07\n41111111111111111111",  // number past 19
  };
  for (const char* text : refused) EXPECT_FALSE(ParseCreditOrder(text)) << text;
  // Lines after the sixth are ignored, not refused.
  EXPECT_EQ(ParseCreditOrder("a\nb\nc\n10\ne\nf\nextra")->Amount, 10 * OneCoin);
}

TEST(CardNumberKey, SealsWithAPrivateKeyFileMadeOnce) {
  QTemporaryDir dir;
  const QString path = dir.filePath("orders.key");
  std::string sealed;
  {
    // The block ends this object's life, so the second one has to get its key from the file;
    // unsealing works only if both hold the same key.
    CardNumberKey key(path);
    ASSERT_TRUE(key.Ready()) << key.Error().toStdString();
    sealed = key.Seal("4111111111111111");
    EXPECT_EQ(sealed.find("4111"), std::string::npos);
    EXPECT_NE(key.Seal("4111111111111111"), sealed);  // a fresh nonce every time
  }
  struct stat st{};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // The mask strips the file type from st_mode and leaves the permission bits: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  CardNumberKey again(path);
  EXPECT_EQ(again.Unseal(sealed), "4111111111111111");
  EXPECT_FALSE(again.Unseal("not sealed"));
  std::string tampered = sealed;
  // One flipped bit must make unsealing fail instead of yielding some other number.
  tampered[tampered.size() / 2] ^= 1;
  EXPECT_FALSE(again.Unseal(tampered));

  testing::WriteAll(dir.filePath("short.key"), "abc");
  // A key file of the wrong size leaves the object not ready, and Seal then returns an empty
  // string; callers must not take that for a sealed number.
  CardNumberKey bad(dir.filePath("short.key"));
  EXPECT_FALSE(bad.Ready());
  EXPECT_TRUE(bad.Seal("4111").empty());
}

// Runs each test once per backend against a scratch database. The account table is opened first
// and the order store on top of it, sharing its connection, so teardown goes the other way round.
class OrderTableTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why;
    // A backend that cannot be set up skips the test instead of failing it. TearDown still runs
    // then, with orders null.
    if (!scratch.Create(GetParam(), why)) GTEST_SKIP() << why;
    ASSERT_TRUE(table.OpenTable(scratch.Settings())) << table.LastOpenError().toStdString();
    // The date is passed in, so the rows carry a known day whenever the tests run.
    orders = std::make_unique<OrderStore>(table, keyDir.filePath("orders.key"), QDate(2005, 5, 5));
    ASSERT_TRUE(orders->Open()) << orders->LastError().toStdString();
  }
  void TearDown() override {
    orders.reset();
    table.CloseTable();
  }
  static CreditOrder Order(const char* id, Money amount, const char* number = "4111111111111111") {
    return CreditOrder{id, "Visa", "Kim Su", amount, "12/07", number};
  }

  testing::ScratchDatabase scratch;
  QTemporaryDir keyDir;
  SqlAccountStore table;
  std::unique_ptr<OrderStore> orders;
};

TEST_P(OrderTableTest, AnOrderOfTwelveAndAHalfIsOneRow) {
  EXPECT_EQ(orders->AddCreditOrder(Order("kim01", 125000)), 125000);
  const auto rows = orders->Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Id, "kim01");
  EXPECT_EQ(rows[0].Card, "Visa");
  EXPECT_EQ(rows[0].Date, "2005-05-05");
  EXPECT_EQ(rows[0].Amount, 125000);
  EXPECT_EQ(rows[0].Number, "4111111111111111");
  EXPECT_EQ(rows[0].CardHolder, "Kim Su");
  EXPECT_FALSE(rows[0].Confirmed);
  EXPECT_EQ(rows[0].Expiry, "12/07");
  // Rows() returns the number unsealed, so the column is read directly to see what is really
  // stored.
  QSqlQuery q = Exec(table.Database(), "SELECT Number, Amount FROM ORDERDB");
  ASSERT_TRUE(q.next());
  EXPECT_FALSE(q.value(0).toString().contains("4111"));
  EXPECT_EQ(MoneyFromColumn(q.value(1)), 125000);
}

// The row and its credit are one transaction: a credit the table refuses keeps no order, and
// the next order, after the connection is made again, keeps both.
TEST_P(OrderTableTest, AnOrderIsKeptOnlyWithItsCredit) {
  ASSERT_TRUE(table.CreateAccount("kim01", "pw", ""));
  // The order store calls this as part of storing an order; anything but Stored means the order
  // must not be kept.
  auto credit = [&](Money amount) {
    return table.AddCoin("kim01", amount, BelowZero::StoredAsZero).Result == CoinChange::Stored;
  };
  const bool postgres = GetParam() == Backend::Postgres;
  // The trigger blocks just the update of Coin, so the order row could be stored on its own.
  // SQLite raises the error inside the trigger, while PostgreSQL needs a function first and a
  // trigger that calls it.
  Exec(table.Database(), postgres
      ? "CREATE FUNCTION full_disk() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'disk full'; END $$"
        " LANGUAGE plpgsql"
      : "CREATE TRIGGER disk_full BEFORE UPDATE OF Coin ON VUSERS BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  if (postgres)
    Exec(table.Database(), "CREATE TRIGGER disk_full BEFORE UPDATE OF Coin ON VUSERS FOR EACH ROW"
                           " EXECUTE FUNCTION full_disk()");
  EXPECT_EQ(orders->AddCreditOrder(Order("kim01", 5 * OneCoin), credit), 0);
  EXPECT_TRUE(orders->Rows().empty());
  Exec(table.Database(), postgres ? "DROP TRIGGER disk_full ON VUSERS" : "DROP TRIGGER disk_full");
  EXPECT_EQ(orders->AddCreditOrder(Order("kim01", 5 * OneCoin), credit), 5 * OneCoin);
  EXPECT_EQ(orders->Rows().size(), 1u);
  Money coin = 0;
  ASSERT_TRUE(table.ReadCoin("kim01", coin));
  // A new account starts with 20 coins, and 5 were credited once. A first credit that had slipped
  // through would make it 30.
  EXPECT_EQ(coin, 25 * OneCoin);
}

TEST_P(OrderTableTest, SerialsIncreaseAndSurviveAReopen) {
  for (Money a : {10, 20, 30}) orders->AddCreditOrder(Order("kim01", a * OneCoin));
  orders->Close();
  table.CloseTable();
  // Adding to a closed store answers 0, whereas reading its rows throws.
  EXPECT_EQ(orders->AddCreditOrder(Order("kim01", OneCoin)), 0);  // closed: nothing stored
  EXPECT_THROW(orders->Rows(), AccountStoreError);
  // The table has to be open before the order store is.
  ASSERT_TRUE(table.OpenTable(scratch.Settings()));
  ASSERT_TRUE(orders->Open());
  orders->AddCreditOrder(Order("lee02", 40 * OneCoin));
  const auto rows = orders->Rows();
  ASSERT_EQ(rows.size(), 4u);
  Money total = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Serials only have to grow; gaps between them are allowed.
    if (i > 0) EXPECT_GT(rows[i].Serial, rows[i - 1].Serial);
    total += rows[i].Amount;
  }
  // 10 + 20 + 30 + 40 = 100, so the one-coin order sent while closed was not stored late.
  EXPECT_EQ(total, 100 * OneCoin);
  EXPECT_EQ(rows[3].Id, "lee02");
}

TEST_P(OrderTableTest, AConfirmedOrderSaysSoAndAnUnknownSerialChangesNothing) {
  orders->AddCreditOrder(Order("kim01", 125000));
  orders->AddCreditOrder(Order("lee02", OneCoin));
  const auto before = orders->Rows();
  // Serials are taken from the rows, as their starting value is not fixed; 100 past the last one
  // is sure to be unknown.
  EXPECT_THROW(orders->Confirm(before[1].Serial + 100), AccountStoreError);
  orders->Confirm(before[1].Serial);
  const auto after = orders->Rows();
  // An order nobody has confirmed holds no value at all here, which differs from a stored false.
  EXPECT_FALSE(after[0].Confirmed.has_value());
  ASSERT_TRUE(after[1].Confirmed.has_value());
  EXPECT_TRUE(*after[1].Confirmed);
}

TEST_P(OrderTableTest, ExportIsOneTabbedLinePerRowOwnerOnly) {
  orders->AddCreditOrder(Order("kim01", 125000));
  orders->AddCreditOrder(Order("lee02", 60 * OneCoin, "5500000000000004"));
  const QString path = keyDir.filePath("ARX.txt");
  // The exported file carries the card numbers unsealed, which is why its permissions matter.
  // Amounts lose their trailing zeros (12.5 and 60), and empty columns keep their tabs.
  orders->Export(path);
  const auto rows = orders->Rows();
  const QByteArray expected =
      QString("%1\tkim01\tVisa\t2005-05-05\t12.5\t4111111111111111\tKim Su\t\t12/07\t\r\n"
              "%2\tlee02\tVisa\t2005-05-05\t60\t5500000000000004\tKim Su\t\t12/07\t\r\n")
          .arg(rows[0].Serial)
          .arg(rows[1].Serial)
          .toLatin1();
  EXPECT_EQ(ReadAll(path), expected);
  struct stat st{};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_P(OrderTableTest, NoCardNumberInTheClearInTheDatabaseFiles) {
  if (GetParam() != Backend::Sqlite) GTEST_SKIP() << "the files are the server's own only with SQLite";
  for (int i = 0; i < 20; ++i) orders->AddCreditOrder(Order("kim01", OneCoin, "4929123456781234"));
  // Another connection may read the table meanwhile: no exclusive lock is held.
  {
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "order-reader");
    other.setDatabaseName(scratch.Settings().DatabaseName());
    ASSERT_TRUE(other.open());
    QSqlQuery q(other);
    ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM ORDERDB"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 20);
  }
  // The connection may be removed only after the query and the database object using it are gone,
  // hence the block above.
  QSqlDatabase::removeDatabase("order-reader");
  // Both are closed before the files are read, so the database is no longer in use while its
  // contents are searched.
  orders.reset();
  table.CloseTable();
  const QString dbDir = QFileInfo(scratch.Settings().DatabaseName()).absolutePath();
  QDirIterator files(dbDir, QDir::Files | QDir::Hidden);
  int seen = 0;
  while (files.hasNext()) {
    const QString f = files.next();
    ++seen;
    EXPECT_FALSE(ReadAll(f).contains("4929123456781234")) << f.toStdString();
  }
  // Without this an empty directory listing would pass, as the loop would have checked nothing.
  EXPECT_GE(seen, 1);
}

INSTANTIATE_TEST_SUITE_P(Stores, OrderTableTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);

}  // namespace
}  // namespace zul
