// The account-table window, offscreen, over a store thread of its own; the tests wait for
// the answers as the window does.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include "accounts/PasswordHash.h"
#include "accounts/SqlAccountStore.h"
#include "console/AccountGridModel.h"
#include "console/AccountTableWindow.h"
#include "settings/DatabaseSettings.h"
#include "console/ConsoleTestSupport.h"
#include "server/AccountStoreThread.h"
#include "server/StoreOperations.h"

namespace zul {
using namespace zul::accounts;
using namespace zul::console;
using namespace zul::console_test;
using namespace zul::server;
using namespace zul::settings;
namespace {

// The grid's column of that title.
int Col(const char* name) {
  // The title must match exactly, upper and lower case included: "ID" finds its column, "id" would
  // not.
  for (int c = 0; c < AccountRowColumnCount; ++c)
    if (QString(AccountTableWindow::GridColumns[c]) == name) return c;
  // An unknown title fails the test without stopping it; returning 0 still gives the caller a
  // column inside the grid.
  ADD_FAILURE() << name;
  return 0;
}

// Each test gets a fresh folder, store thread and table holding kimsu and leeho, with the window
// already settled on them. Only kimsu has a nickname. The balance tests below count on both
// accounts starting with 20 coins.
class AccountTableWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    store = std::make_unique<AccountStoreThread>(dir.path(), 50, AccountLog{});
    DatabaseSettings s;
    s.Name = dir.filePath("RAVAZE.db");
    // The && chain stops at the first step that fails, so ready is true only when the table opened
    // and both accounts are in it. It is checked after Wait, on the test's own thread, where
    // ASSERT can end the setup.
    bool ready = false;
    store->Wait([&](AccountStores& a) {
      ready = a.Table->OpenTable(s) && a.Table->CreateAccount("kimsu", "pw", "kim@x") &&
              a.Table->CreateAccount("leeho", "pw", "lee@x") && a.Table->SetNickname("kimsu", "Kim");
    });
    ASSERT_TRUE(ready);
    operations = std::make_unique<server::StoreOperations>(*store);
    window = std::make_unique<AccountTableWindow>(*operations);
    // Failures are collected instead of shown, so tests can count them and compare their text.
    window->ShowFailure = [this](const QString& m) { failures.push_back(m); };
    window->show();
    // The first rows come from the store thread, so the model can be relied on only after
    // settling. Grid() dereferences it, hence the fatal check that follows.
    ASSERT_TRUE(Settled());
    ASSERT_NE(window->AccountTable, nullptr);
  }
  bool Settled() { return Settle(*store, *window); }
  // Valid only while the table is open: AccountTable is null after a close. Fetch it anew after
  // each reopening instead of keeping the reference.
  AccountGridModel& Grid() { return *window->AccountTable; }
  QModelIndex Cell(int row, const char* column) { return Grid().index(row, Col(column)); }
  // The row the grid shows for that id, -1 when none.
  int RowOf(const char* id) {
    for (int r = 0; r < Grid().rowCount(); ++r)
      if (Grid().index(r, 0).data().toString() == id) return r;
    return -1;
  }
  // Finds the button by its Qt object name, not its caption; a wrong name gives a null pointer.
  // The click is handled before this returns, but what it asks of the store is finished only after
  // Settled().
  void Click(const char* button) { window->Navigator->findChild<QToolButton*>(button)->click(); }
  // The table's rows as stored, read on the store thread.
  std::vector<QVariantList> StoredRows() {
    // Filling a local by reference works because Wait returns after the lambda has run; with Post
    // the variable could be gone by then.
    std::vector<QVariantList> rows;
    store->Wait([&](AccountStores& a) { rows = a.Table->ReadRows().Rows; });
    return rows;
  }
  // Reads the whole table again on each call, so it shows the stored state and not the grid's. The
  // grid's column number also indexes the stored row, so both must keep the same column order. An
  // unknown id gives an invalid QVariant, which reads as "" or 0.
  QVariant Stored(const char* id, const char* column) {
    for (const QVariantList& row : StoredRows())
      if (row[0].toString() == id) return row[Col(column)];
    return {};
  }

  // The order matters: members are destroyed from the last to the first, so the window goes before
  // the operations it refers to, those before the store thread, and the folder with the database
  // file last.
  QTemporaryDir dir;
  std::unique_ptr<AccountStoreThread> store;
  std::unique_ptr<server::StoreOperations> operations;
  std::unique_ptr<AccountTableWindow> window;
  std::vector<QString> failures;
};

TEST_F(AccountTableWindowTest, ShowsTheElevenColumnsInOrder) {
  EXPECT_EQ(window->windowTitle(), "UserAccountForm");
  EXPECT_EQ(Grid().rowCount(), 2);
  QHeaderView* header = window->AccountGrid->horizontalHeader();
  std::vector<QString> visible;
  for (int v = 0; v < header->count(); ++v) {
    // Walks the header by position on screen and maps each to its model column, so a moved section
    // would show up as a wrong order.
    const int logical = header->logicalIndex(v);
    if (!window->AccountGrid->isColumnHidden(logical))
      visible.push_back(Grid().headerData(logical, Qt::Horizontal).toString());
  }
  std::vector<QString> expected;
  for (const char* c : AccountTableWindow::GridColumns) expected.push_back(c);
  EXPECT_EQ(visible, expected);
  const QImage shot = SaveRender(*window, "accounts-table.png");
  // Both rows show their id and e-mail in their own cells; the grid is empty below them.
  const QImage grid = PartOf(shot, window.get(), window->AccountGrid->viewport());
  // Ends up as the first pixel row under the lower cell. With a cell from y 0 to 18, bottom() is
  // 18, the grid line is at 19 and below becomes 20.
  int below = 0;
  for (int row = 0; row < 2; ++row)
    for (const char* column : {"ID", "Email"}) {
      const QModelIndex cell = Cell(row, column);
      // Two pixels are taken off each side so that cell borders are not counted as text.
      const QRect inside = window->AccountGrid->visualRect(cell).adjusted(2, 2, -2, -2);
      EXPECT_GT(DarkPixels(grid, inside), 0) << row << " " << column;
      below = std::max(below, window->AccountGrid->visualRect(cell).bottom() + 2);
    }
  EXPECT_EQ(DarkPixels(grid, QRect(0, below, grid.width(), grid.height() - below)), 0);
  const QModelIndex unset = Cell(0, "ServiceStart");
  EXPECT_EQ(DarkPixels(grid, window->AccountGrid->visualRect(unset).adjusted(2, 2, -2, -2)), 0)
      << "a column without a value stays blank";
}

// The key press moves the current cell within leeho's row. The edit made afterwards is in that
// same row, so Post still writes it.
TEST_F(AccountTableWindowTest, EnterMovesToTheNextColumnAndEditsAreWrittenToTheTable) {
  const int row = RowOf("leeho");
  window->AccountGrid->setFocus();
  window->AccountGrid->setCurrentIndex(Cell(row, "Nickname"));
  PressKey(window->AccountGrid, Qt::Key_Return);
  EXPECT_EQ(window->AccountGrid->currentIndex().column(), Col("ResellerCode"));

  Grid().setData(Cell(row, "Nickname"), "Lee");
  Click("Post");
  ASSERT_TRUE(Settled());
  // Read back through the store, since the grid would show the typed value even if nothing had
  // been written.
  std::string nickname;
  store->Wait([&](AccountStores& a) { a.Table->GetNickname("leeho", nickname); });
  EXPECT_EQ(nickname, "Lee");
  EXPECT_TRUE(failures.empty());
}

TEST_F(AccountTableWindowTest, StoreChangesShowAndDeletionAsksFirst) {
  // Changed behind the window's back and without a Refresh click: 20 + 35 = 55 must reach the grid
  // by itself.
  store->Wait([](AccountStores& a) { a.Table->AddCoin("leeho", 35 * OneCoin, accounts::BelowZero::Kept); });
  ASSERT_TRUE(Settled());
  ASSERT_GE(RowOf("leeho"), 0);
  EXPECT_EQ(Cell(RowOf("leeho"), "Coin").data().toDouble(), 55.0);

  window->AccountGrid->setCurrentIndex(Grid().index(0, 0));
  int asked = 0;
  // The comma expression counts the question and then answers no. Two clicks must give exactly two
  // questions, and only the second, answered yes, removes a row.
  window->ConfirmDelete = [&]() { return ++asked, false; };
  Click("Delete");
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Grid().rowCount(), 2);
  window->ConfirmDelete = [&]() { return ++asked, true; };
  Click("Delete");
  ASSERT_TRUE(Settled());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Grid().rowCount(), 1);
  EXPECT_EQ(StoredRows().size(), 1u);
}

TEST_F(AccountTableWindowTest, ChangesFromElsewhereWaitWhileARowIsBeingEdited) {
  const int lee = RowOf("leeho");
  window->AccountGrid->setCurrentIndex(Cell(lee, "Email"));
  Grid().setData(Cell(lee, "Email"), "typing@x");
  // Takes kimsu from 20 to 7 while leeho's edit is open. Reading the rows again now would
  // overwrite the typed e-mail, so the grid has to go on showing 20.
  store->Wait([](AccountStores& a) { a.Table->AddCoin("kimsu", -13 * OneCoin, accounts::BelowZero::Kept); });
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Cell(lee, "Email").data().toString(), "typing@x") << "the edit stays";
  EXPECT_EQ(Cell(RowOf("kimsu"), "Coin").data().toDouble(), 20.0) << "not yet re-read";

  // Leaving the row posts the edit, which also ends the reason to hold back the read; 7 then
  // appears.
  window->AccountGrid->setCurrentIndex(Cell(RowOf("kimsu"), "Email"));  // posts leeho
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Cell(RowOf("kimsu"), "Coin").data().toDouble(), 7.0);
  EXPECT_EQ(Stored("leeho", "Email").toString(), "typing@x");
}

// A balance typed is stored as its difference from the one shown, so a charge or refill stored
// while the operator typed is kept; the grid shows the balance the table answered with, also
// while another row's edit holds back the read after the write.
TEST_F(AccountTableWindowTest, ABalanceTypedKeepsWhatTheTableStoredMeanwhile) {
  // The amount shown is 20 in each case. Typing 50 means +30, and after a charge of 3 that gives
  // 17 + 30 = 47. Typing 5 means -15, and after a refill of 10 that gives 30 - 15 = 15. Typing 0
  // means -20, and after a charge of 15 that would give 5 - 20 = -15, stored as 0.
  struct Case {
    const char* what;
    Money meanwhile;
    const char* typed;
    double stored;
  } cases[] = {
      {"a charge", -3 * OneCoin, "50", 47.0},
      {"a refill", 10 * OneCoin, "5", 15.0},
      {"a charge past what is taken off stops at zero", -15 * OneCoin, "0", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one table, so each first brings the balance back to 20: after the first case
    // was is 47 coins and the correction is -27.
    const Money was = accounts::MoneyFromColumn(Stored("kimsu", "Coin"));
    store->Wait([was](AccountStores& a) { a.Table->AddCoin("kimsu", 20 * OneCoin - was, accounts::BelowZero::Kept); });
    ASSERT_TRUE(Settled());
    ASSERT_EQ(Cell(RowOf("kimsu"), "Coin").data().toDouble(), 20.0);

    window->AccountGrid->setCurrentIndex(Cell(RowOf("kimsu"), "Coin"));
    Grid().setData(Cell(RowOf("kimsu"), "Coin"), c.typed);
    const Money meanwhile = c.meanwhile;
    // Must come after the typing and before the row is left, so that the table and the grid
    // disagree when the edit is posted.
    store->Wait([meanwhile](AccountStores& a) { a.Table->AddCoin("kimsu", meanwhile, accounts::BelowZero::StoredAsZero); });
    ASSERT_TRUE(Settled());
    window->AccountGrid->setCurrentIndex(Cell(RowOf("leeho"), "Email"));  // posts kimsu
    // Typed before the answer to kimsu's write is processed. This open edit blocks a new read, so
    // the right balance can reach the grid only with the write's own answer.
    Grid().setData(Cell(RowOf("leeho"), "Email"), "held@x");
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Stored("kimsu", "Coin").toDouble(), c.stored);
    EXPECT_EQ(Cell(RowOf("kimsu"), "Coin").data().toDouble(), c.stored);
    // Drops leeho's edit; otherwise it would still hold back the reads the next case depends on.
    Click("Cancel");
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(failures.empty());
  }
}

TEST_F(AccountTableWindowTest, ANewRowLeftWithoutAnIdIsDroppedAndOneWithAnIdIsPosted) {
  window->AccountGrid->setCurrentIndex(Grid().index(0, 0));
  Click("Insert");
  EXPECT_EQ(Grid().rowCount(), 3);
  // The new row was put in at row 0, so row 2 is one of the old accounts, and going there leaves
  // the new row untouched and without an id.
  window->AccountGrid->setCurrentIndex(Grid().index(2, 0));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Grid().rowCount(), 2);
  EXPECT_EQ(StoredRows().size(), 2u);

  Click("Insert");
  // The insert position depends on where the cursor was left, so it is read back rather than
  // assumed.
  const QModelIndex at = window->AccountGrid->currentIndex();
  Grid().setData(Grid().index(at.row(), 0), "newid");
  // Any other row will do to leave the new one: row 1 if it is at 0, otherwise row 0.
  window->AccountGrid->setCurrentIndex(Grid().index(at.row() == 0 ? 1 : 0, 0));
  ASSERT_TRUE(Settled());
  bool exists = false;
  store->Wait([&](AccountStores& a) { exists = a.Table->AccountExists("newid"); });
  EXPECT_TRUE(exists);
  EXPECT_EQ(Grid().rowCount(), 3);
  EXPECT_GE(RowOf("newid"), 0);
  EXPECT_TRUE(failures.empty());
}

TEST_F(AccountTableWindowTest, AnEditedRowIsPostedWhenLeft) {
  window->AccountGrid->setCurrentIndex(Cell(0, "Email"));
  // The id is noted before the edit so that the stored row can be found by id, wherever it is
  // after the write.
  const QString id = Grid().index(0, 0).data().toString();
  Grid().setData(Cell(0, "Email"), "new@x");
  window->AccountGrid->setCurrentIndex(Cell(1, "Email"));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Stored(id.toLatin1().constData(), "Email").toString(), "new@x");
}

TEST_F(AccountTableWindowTest, AClearPasswordTypedInTheGridIsStoredAsTypedAndLogsIn) {
  const int lee = RowOf("leeho");
  window->AccountGrid->setCurrentIndex(Cell(lee, "Pass"));
  Grid().setData(Cell(lee, "Pass"), "Typed1");
  window->AccountGrid->setCurrentIndex(Cell(RowOf("kimsu"), "Pass"));
  ASSERT_TRUE(Settled());
  // Must be checked before the login below, because a successful login replaces the clear text
  // with a hash. The login uses "typed1" for "Typed1", so letter case is not compared here.
  EXPECT_EQ(Stored("leeho", "Pass").toString(), "Typed1");
  bool in = false;
  store->Wait([&](AccountStores& a) {
    LoginInfo info;
    in = a.Table->VerifyLogin("leeho", "typed1", info);
  });
  EXPECT_TRUE(in);
  EXPECT_TRUE(IsPasswordHash(Stored("leeho", "Pass").toString().toStdString()));
}

// Each case makes one write that has to be refused. Exactly one failure may be reported, the
// stored rows must equal those from before, and the grid must drop the edit or the new row and
// agree with the table cell by cell.
TEST_F(AccountTableWindowTest, AFailedWriteIsShownAsFailedAndTheGridShowsTheStoredRows) {
  const std::vector<QVariantList> before = StoredRows();
  struct Case {
    const char* what;
    std::function<void()> edit;
  } cases[] = {
      {"an id taken by another row",
       [&] {
         window->AccountGrid->setCurrentIndex(Cell(RowOf("leeho"), "ID"));
         Grid().setData(Cell(RowOf("leeho"), "ID"), "kimsu");
         window->AccountGrid->setCurrentIndex(Grid().index(RowOf("kimsu"), 0));
       }},
      {"a new row with a taken id",
       [&] {
         window->AccountGrid->setCurrentIndex(Grid().index(0, 0));
         Click("Insert");
         Grid().setData(Grid().index(0, 0), "leeho");
         Grid().setData(Cell(0, "Email"), "dup@x");
         Click("Post");
       }},
      {"a nickname outside Latin-1",
       [&] {
         window->AccountGrid->setCurrentIndex(Cell(RowOf("leeho"), "Nickname"));
         Grid().setData(Cell(RowOf("leeho"), "Nickname"), QStringLiteral("김"));
         Click("Post");
       }},
      {"a new row with an id outside Latin-1",
       [&] {
         window->AccountGrid->setCurrentIndex(Grid().index(0, 0));
         Click("Insert");
         Grid().setData(Grid().index(0, 0), QStringLiteral("김abcd"));
         Click("Post");
       }},
      {"a new row posted without an id",
       [&] {
         // Unlike an untouched new row, which is dropped silently when left, one that is posted
         // without an id counts as a failed write.
         window->AccountGrid->setCurrentIndex(Grid().index(0, 0));
         Click("Insert");
         Grid().setData(Cell(0, "Email"), "none@x");
         Click("Post");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    failures.clear();
    c.edit();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].startsWith("The account table was not changed: ")) << failures[0].toStdString();
    EXPECT_EQ(StoredRows(), before);
    ASSERT_EQ(Grid().rowCount(), 2);
    EXPECT_FALSE(Grid().HasEdits());
    // The inner c is a column number and hides the case of the same name.
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < AccountRowColumnCount; ++c)
        EXPECT_EQ(Grid().index(r, c).data(), before[static_cast<size_t>(r)][c]) << r << " " << c;
  }
}

// Until gate.Release() nothing may wait for the store: Settled(), Stored() and StoredRows() would
// hang behind the gate. The checks before it therefore look only at the window.
TEST_F(AccountTableWindowTest, AStoreThatDoesNotAnswerLeavesTheWindowWorking) {
  StoreGate gate(*store);
  // Post and not Wait, which would block here. Once released, 20 - 11 leaves the 9 expected at the
  // end.
  store->Post([](AccountStores& a) { a.Table->AddCoin("kimsu", -11 * OneCoin, accounts::BelowZero::Kept); });
  window->AccountGrid->setCurrentIndex(Cell(RowOf("leeho"), "Email"));
  Grid().setData(Cell(RowOf("leeho"), "Email"), "held@x");
  Click("Post");  // returns at once
  Click("Refresh");
  Click("Last");
  EXPECT_EQ(window->AccountGrid->currentIndex().row(), 1);
  EXPECT_TRUE(window->Busy());
  EXPECT_TRUE(failures.empty());
  gate.Release();
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(Stored("leeho", "Email").toString(), "held@x");
  EXPECT_EQ(Cell(RowOf("leeho"), "Email").data().toString(), "held@x");
  EXPECT_EQ(Cell(RowOf("kimsu"), "Coin").data().toDouble(), 9.0);
}

TEST_F(AccountTableWindowTest, ClosedTableEmptiesTheGridAndReopenedShowsItAgain) {
  store->Wait([](AccountStores& a) { a.Table->CloseTable(); });
  ASSERT_TRUE(Settled());
  // From here until the table is open again Grid() must not be called, as there is no model to
  // refer to.
  EXPECT_EQ(window->AccountTable, nullptr);
  EXPECT_EQ(window->AccountGrid->model(), nullptr);
  Click("Refresh");  // nothing to do without a table

  DatabaseSettings s;
  s.Name = dir.filePath("RAVAZE.db");
  store->Wait([&](AccountStores& a) { a.Table->OpenTable(s); });
  ASSERT_TRUE(Settled());
  ASSERT_NE(window->AccountTable, nullptr);
  EXPECT_EQ(window->AccountGrid->model(), window->AccountTable);
  EXPECT_EQ(Grid().rowCount(), 2);
}

TEST_F(AccountTableWindowTest, RefreshTellsWhenTheTableCannotBeRead) {
  store->Wait([](AccountStores& a) {
    // Renaming the table makes the next read fail while the database stays open. It runs on the
    // store thread because a Qt SQL connection may be used only from the thread that created it.
    QSqlQuery(a.Table->Database()).exec("ALTER TABLE VUSERS RENAME TO GONE");
  });
  Click("Refresh");
  ASSERT_TRUE(Settled());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].startsWith("The account table could not be read: "));
  EXPECT_EQ(Grid().rowCount(), 2) << "the rows last read stay";
}

}  // namespace
}  // namespace zul
