// The two account windows, offscreen: the record-file accounts and the account table, each
// over a store thread of its own; the tests wait for the answers as the windows do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSemaphore>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include "accounts/FileAccountStore.h"
#include "accounts/PasswordHash.h"
#include "accounts/SqlAccountStore.h"
#include "console/AccountGridModel.h"
#include "console/AccountTableWindow.h"
#include "console/ConsoleTestSupport.h"
#include "console/FileAccountsWindow.h"
#include "server/AccountStoreThread.h"
#include "settings/DatabaseSettings.h"

namespace zul {
using namespace zul::accounts;
using namespace zul::console;
using namespace zul::console_test;
using namespace zul::server;
using namespace zul::settings;
namespace {

// Holds the store thread, as a database that stops answering would, until released (at
// the latest when the gate goes).
class StoreGate {
 public:
  // The posted job blocks in acquire(), since the semaphore starts at 0, and the jobs queued after
  // it have to wait. The lambda holds its own shared_ptr, so the semaphore survives even if the
  // gate is destroyed before the job has finished.
  explicit StoreGate(AccountStoreThread& store) {
    store.Post([held = held_](AccountStores&) { held->acquire(); });
  }
  ~StoreGate() { Release(); }
  void Release() {
    // Gives one permit however often it is called, so an explicit release followed by the
    // destructor is fine. If the job has not started yet, the permit is kept and its acquire()
    // passes at once.
    if (!released_) held_->release();
    released_ = true;
  }

 private:
  std::shared_ptr<QSemaphore> held_ = std::make_shared<QSemaphore>(0);
  bool released_ = false;
};

// Typing and clicking without QtTest: the events a real keyboard and mouse would send.
void TypeKeys(QWidget* w, const QString& text) {
  // Sent one character at a time, so a filter on typed input sees each one as it would from a
  // keyboard. The key code is 0 because a line edit inserts the event's text. sendEvent delivers
  // directly: the widget needs no focus, and the text is there on return.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &release);
  }
}

void PressKey(QWidget* w, Qt::Key key) {
  // Press alone, without text: enough for keys that act when pressed, such as Return.
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
}

void Click(QWidget* w, const QPoint& at) {
  // A mouse event carries the point both in the widget's coordinates and in the screen's.
  const QPointF p(at), g(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  // The fifth argument is the set of buttons still down after the event: the left one for the
  // press, none for the release.
  QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

// Writes the window to a PNG for a person to look at; returns what was written.
QImage SaveRender(QWidget& w, const char* file) {
  const QString path = QDir(OutputDir()).filePath(file);
  const QPixmap shot = w.grab();
  // EXPECT and not ASSERT, because ASSERT can be used only in functions returning void. The size
  // check also fails when no file was written, as a missing file has size 0.
  EXPECT_TRUE(shot.save(path)) << path.toStdString();
  EXPECT_GT(QFileInfo(path).size(), 1000);
  return shot.toImage();
}

// Each test starts with kimsu and leeho in a record file of its own. Members are destroyed in
// reverse order: the window first, then the store thread it refers to, then the folder with the
// files.
class ConsoleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    // The account table stays closed: these tests only use the record file.
    store = std::make_unique<AccountStoreThread>(dir.path(), 3, AccountLog{});
    store->Wait([](AccountStores& s) {
      // Room for three accounts and two added: one more fits and the next is refused, which the
      // command test relies on.
      s.File->Table().SetLimit(3);
      s.File->ReloadUsers();
      s.File->AddAccount("kimsu", "pw", "Kim");
      s.File->AddAccount("leeho", "pw", "Lee");
    });
    window = std::make_unique<FileAccountsWindow>(*store);
    // Messages are collected in order instead of being shown, so no test stops at a dialog.
    window->ShowMessage = [this](const QString& m) { messages.push_back(m); };
    window->show();
    ASSERT_TRUE(Settled());
  }
  bool Settled() { return Settle(*store, *window); }
  // The ids in the record file, read on the store thread.
  std::vector<std::string> StoredIds() {
    // Goes to the store and not to the list on screen, so tests can tell a stored change from a
    // displayed one. It waits for the store thread and would hang while a StoreGate is held.
    std::vector<std::string> ids;
    store->Wait([&](AccountStores& s) {
      for (const auto& item : s.File->Items()) ids.push_back(item.Text);
    });
    return ids;
  }

  QTemporaryDir dir;
  std::unique_ptr<AccountStoreThread> store;
  std::unique_ptr<FileAccountsWindow> window;
  std::vector<QString> messages;
};

TEST_F(ConsoleWindowTest, HasTheCaptionPanelsAndControls) {
  EXPECT_EQ(window->windowTitle(), "User database and Client Setup");
  EXPECT_EQ(window->AccountListHeader->model()->headerData(0, Qt::Horizontal).toString(), "ID");
  EXPECT_EQ(window->AccountListHeader->model()->headerData(1, Qt::Horizontal).toString(), "nickname");
  EXPECT_EQ(window->AccountListHeader->sectionSize(0), 100);
  EXPECT_EQ(window->AccountListHeader->sectionSize(1), 100);
  EXPECT_EQ(window->IdEdit->maxLength(), 20);
  EXPECT_EQ(window->PasswordEdit->maxLength(), 10);
  EXPECT_EQ(window->PasswordEdit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(window->NicknameEdit->maxLength(), 20);
  ASSERT_EQ(window->AccountList->count(), 2);
  EXPECT_EQ(window->AccountList->visualItemRect(window->AccountList->item(0)).height(), 15);
  ASSERT_EQ(window->AccountListMenu->actions().size(), 1);
  EXPECT_EQ(window->AccountListMenu->actions()[0]->text(), "Delete Terminal");
  const QImage shot = SaveRender(*window, "accounts-console.png");
  // Each item shows its id at x 20 and its nickname at x 120; nothing left of the id, and
  // nothing below the two items.
  const QImage list = PartOf(shot, window.get(), window->AccountList->viewport());
  int below = 0;
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    const QRect item = window->AccountList->visualItemRect(window->AccountList->item(row));
    // Covers x 20 to 114 for the id and 120 to 199 for the nickname. The strip up to x 19 has to
    // stay empty.
    EXPECT_GT(DarkPixels(list, QRect(20, item.top(), 95, item.height())), 0) << "id";
    EXPECT_GT(DarkPixels(list, QRect(120, item.top(), 80, item.height())), 0) << "nickname";
    EXPECT_EQ(DarkPixels(list, QRect(0, item.top(), 20, item.height())), 0);
    // QRect::bottom() is the last row inside, so one more is the first below: an item 15 high at y
    // 0 has bottom 14 and gives 15.
    below = item.bottom() + 1;
  }
  EXPECT_EQ(DarkPixels(list, QRect(0, below, list.width(), list.height() - below)), 0);
}

// Spaces and hyphens are dropped from the id and the password; the nickname loses the hyphen but
// keeps its space. The keys have to be sent as events so that the typing filter is what is tested.
TEST_F(ConsoleWindowTest, TypingFiltersDropSeparators) {
  TypeKeys(window->IdEdit, "ab c-d");
  TypeKeys(window->PasswordEdit, "p w-d");
  TypeKeys(window->NicknameEdit, "Big Kim-2");
  EXPECT_EQ(window->IdEdit->text(), "abcd");
  EXPECT_EQ(window->PasswordEdit->text(), "pwd");
  EXPECT_EQ(window->NicknameEdit->text(), "Big Kim2");
}

TEST_F(ConsoleWindowTest, ClickingAnItemFillsIdAndNicknameButNeverThePassword) {
  // Filled beforehand, so that an empty field afterwards shows it was cleared and not merely left
  // alone.
  window->PasswordEdit->setText("typed");
  const QRect r = window->AccountList->visualItemRect(window->AccountList->item(1));
  // Item views receive the mouse on their viewport, and visualItemRect is in the viewport's
  // coordinates too.
  Click(window->AccountList->viewport(), r.center());
  EXPECT_EQ(window->IdEdit->text(), "leeho");
  EXPECT_EQ(window->PasswordEdit->text(), "");
  EXPECT_EQ(window->NicknameEdit->text(), "Lee");
}

// The five commands are clicked without waiting in between. Each must use the fields as they were
// at its click, and the messages must come in click order. "abc" is too short at 3 characters,
// "LEEHO" collides with leeho whatever the case, parkj takes the third and last place, choi1 finds
// none left, and nobody does not exist.
TEST_F(ConsoleWindowTest, CommandsShowTheirMessagesAndUpdateTheList) {
  window->IdEdit->setText("abc");
  window->AddButton->click();
  window->IdEdit->setText("LEEHO");
  window->AddButton->click();
  window->IdEdit->setText("parkj");
  window->NicknameEdit->setText("Park");
  window->AddButton->click();
  window->IdEdit->setText("choi1");
  window->AddButton->click();
  window->IdEdit->setText("nobody");
  window->ModifyButton->click();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(messages, (std::vector<QString>{"Length of the id must be longer then 3", "ID Already Exist",
                                            "Successfully add new user!",
                                            "Can not create new user... exceed maximum user...",
                                            "System Cannot find the ID"}));
  ASSERT_EQ(window->AccountList->count(), 3);
  EXPECT_EQ(window->AccountList->item(2)->text(), "parkj");
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"kimsu", "leeho", "parkj"}));
}

TEST_F(ConsoleWindowTest, ModifyKeepsTheRowChosenAndShowsTheNewNickname) {
  window->AccountList->setCurrentRow(1);
  // Found without regard to case, and the id is then rewritten as typed, so the list shows
  // "LEEHO". Success brings no message.
  window->IdEdit->setText("LEEHO");
  window->NicknameEdit->setText("Ho");
  window->ModifyButton->click();
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(window->AccountList->currentRow(), 1);
  EXPECT_EQ(window->AccountList->item(1)->text(), "LEEHO");
  // The item's text is the id; the nickname is kept under the role Qt::UserRole + 1.
  EXPECT_EQ(window->AccountList->item(1)->data(Qt::UserRole + 1).toString(), "Ho");
}

TEST_F(ConsoleWindowTest, ACommandWaitingForTheStoreLeavesTheWindowWorking) {
  // Holds back the Add below, so its message and the third row must not appear before the release.
  // Settling or reading the store earlier than that would block the test.
  StoreGate gate(*store);
  window->IdEdit->setText("parkj");
  window->AddButton->click();  // returns at once
  TypeKeys(window->NicknameEdit, "still typing");
  EXPECT_EQ(window->NicknameEdit->text(), "still typing");
  EXPECT_TRUE(window->Busy());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(window->AccountList->count(), 2);
  gate.Release();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(messages, std::vector<QString>{"Successfully add new user!"});
  EXPECT_EQ(window->AccountList->count(), 3);
}

TEST_F(ConsoleWindowTest, AnAnswerForAWindowAlreadyGoneIsDropped) {
  {
    // The inner block fixes the order: the Add is queued behind the gate, the window is destroyed,
    // and then the closing brace releases the store.
    StoreGate gate(*store);
    window->IdEdit->setText("parkj");
    window->AddButton->click();
    window.reset();
  }
  bool through = false;
  // Jobs run in the order they were queued, so when this one is done the Add is done too.
  // processEvents then delivers any answer still addressed to the window, which must do no harm.
  store->Wait([&](AccountStores&) { through = true; });
  QCoreApplication::processEvents();
  EXPECT_TRUE(through);
  // Only the answer is dropped: the command itself was carried out.
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"kimsu", "leeho", "parkj"}));
}

TEST_F(ConsoleWindowTest, DeleteTerminalNeedsASelectionAndClearsTheEdits) {
  window->IdEdit->setText("x");
  // No row has been chosen yet, so this call must delete nothing, even though the id field has
  // text in it.
  window->DeleteAccount();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(window->AccountList->count(), 2);
  window->AccountList->setCurrentRow(0);
  window->DeleteAccount();
  ASSERT_TRUE(Settled());
  ASSERT_EQ(window->AccountList->count(), 1);
  EXPECT_EQ(window->AccountList->item(0)->text(), "leeho");
  EXPECT_EQ(window->IdEdit->text(), "");
  EXPECT_EQ(StoredIds(), std::vector<std::string>{"leeho"});
}

TEST_F(ConsoleWindowTest, DeleteTerminalRemovesTheAccountShownEvenWhenTheListIsOlder) {
  // The first account goes before the window hears of it: leeho is second only on screen.
  store->Wait([](AccountStores& s) { s.File->DeleteAccount(0); });
  window->AccountList->setCurrentRow(1);
  window->DeleteAccount();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(StoredIds(), std::vector<std::string>{});
  EXPECT_EQ(window->AccountList->count(), 0);
}

TEST_F(ConsoleWindowTest, AnAccountStoredWithControlBytesIsListedEscapedAndCanBeDeleted) {
  // It reached user.qdb some other way: "evil\r\n" with the nickname "K\n".
  store->Wait([&](AccountStores& s) {
    QFile f(s.File->Table().FileName());
    // Inside a lambda ASSERT_TRUE leaves only the lambda, not the test; the checks on the list
    // further down would then fail.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromHex("066576696c0d0a00024b0a0000"));
    // Closed before reloading so that the bytes are in the file when the store reads it.
    f.close();
    s.File->ReloadUsers();
  });
  window->RefreshList();
  ASSERT_TRUE(Settled());
  ASSERT_EQ(window->AccountList->count(), 1);
  // Shown with the escapes written out, yet the deletion below must still reach the account whose
  // stored id holds the raw bytes.
  EXPECT_EQ(window->AccountList->item(0)->text(), "evil\\r\\n");
  EXPECT_EQ(window->AccountList->item(0)->data(Qt::UserRole + 1).toString(), "K\\n");
  window->AccountList->setCurrentRow(0);
  window->DeleteAccount();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(StoredIds(), std::vector<std::string>{});
}

TEST_F(ConsoleWindowTest, BackupAndRestoreThroughTheDialogs) {
  const QString backup = dir.filePath("b.qdb");
  // Takes the place of the file dialog and returns the path a person would have picked.
  window->ChooseBackupFile = [&]() { return backup; };
  window->MakeBackupButton->click();
  ASSERT_TRUE(Settled());
  ASSERT_TRUE(QFile::exists(backup));
  window->AccountList->setCurrentRow(0);
  window->DeleteAccount();
  // A file that does not exist: the restore must fail with a message and leave the one remaining
  // account, not empty the list.
  window->ChooseRestoreFile = [&]() { return dir.filePath("none.qdb"); };
  window->RestoreBackupButton->click();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(window->AccountList->count(), 1);
  window->ChooseRestoreFile = [&]() { return backup; };
  window->RestoreBackupButton->click();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(window->AccountList->count(), 2);
  // The one message is from the failed restore; the backup and the good restore are silent.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].startsWith("Can not read the backup file: "));
  window->ChooseBackupFile = []() { return QString(); };  // cancelled: nothing happens
  window->MakeBackupButton->click();
  // Checked without settling first, as that would hide a request that had been sent.
  EXPECT_FALSE(window->Busy());
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ConsoleWindowTest, CloseOnlyHides) {
  // The window object and its rows live on, so it can be shown again without being rebuilt.
  window->CloseButton->click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->AccountList->count(), 2);
}

// The grid's column of that title.
int Col(const char* name) {
  // Looks the title up so that tests need no fixed column numbers; the comparison is
  // case-sensitive.
  for (int c = 0; c < AccountRowColumnCount; ++c)
    if (QString(AccountTableWindow::GridColumns[c]) == name) return c;
  // Marks the test as failed and carries on with column 0, which is a valid index.
  ADD_FAILURE() << name;
  return 0;
}

// As for the record file, but over an opened database table with two accounts, kimsu with a
// nickname and leeho without. Both start with 20 coins.
class AccountTableWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    store = std::make_unique<AccountStoreThread>(dir.path(), 50, AccountLog{});
    DatabaseSettings s;
    s.Name = dir.filePath("RAVAZE.db");
    bool ready = false;
    store->Wait([&](AccountStores& a) {
      // Each step runs only if the one before succeeded, so a single flag covers opening the table
      // and preparing the accounts.
      ready = a.Table->OpenTable(s) && a.Table->CreateAccount("kimsu", "pw", "kim@x") &&
              a.Table->CreateAccount("leeho", "pw", "lee@x") && a.Table->SetNickname("kimsu", "Kim");
    });
    ASSERT_TRUE(ready);
    window = std::make_unique<AccountTableWindow>(*store);
    window->ShowFailure = [this](const QString& m) { failures.push_back(m); };
    window->show();
    ASSERT_TRUE(Settled());
    // Fatal, since Grid() would otherwise dereference a null pointer in every test.
    ASSERT_NE(window->AccountTable, nullptr);
  }
  bool Settled() { return Settle(*store, *window); }
  AccountGridModel& Grid() { return *window->AccountTable; }
  // Rows are plain numbers and may change when the table is read again, so callers look them up
  // with RowOf each time.
  QModelIndex Cell(int row, const char* column) { return Grid().index(row, Col(column)); }
  // The row the grid shows for that id, -1 when none.
  int RowOf(const char* id) {
    for (int r = 0; r < Grid().rowCount(); ++r)
      if (Grid().index(r, 0).data().toString() == id) return r;
    return -1;
  }
  // The name is the button's Qt object name inside the navigator.
  void Click(const char* button) { window->Navigator->findChild<QToolButton*>(button)->click(); }
  // The table's rows as stored, read on the store thread.
  std::vector<QVariantList> StoredRows() {
    std::vector<QVariantList> rows;
    store->Wait([&](AccountStores& a) { rows = a.Table->ReadRows().Rows; });
    return rows;
  }
  // Looks in the stored rows, not the grid. A missing id gives an invalid QVariant.
  QVariant Stored(const char* id, const char* column) {
    for (const QVariantList& row : StoredRows())
      if (row[0].toString() == id) return row[Col(column)];
    return {};
  }

  QTemporaryDir dir;
  std::unique_ptr<AccountStoreThread> store;
  std::unique_ptr<AccountTableWindow> window;
  std::vector<QString> failures;
};

TEST_F(AccountTableWindowTest, ShowsTheElevenColumnsInOrder) {
  EXPECT_EQ(window->windowTitle(), "UserAccountForm");
  EXPECT_EQ(Grid().rowCount(), 2);
  QHeaderView* header = window->AccountGrid->horizontalHeader();
  std::vector<QString> visible;
  for (int v = 0; v < header->count(); ++v) {
    // The loop counts positions on screen; logicalIndex turns each into the model's column.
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
  int below = 0;
  for (int row = 0; row < 2; ++row)
    for (const char* column : {"ID", "Email"}) {
      const QModelIndex cell = Cell(row, column);
      // Shrunk by two pixels on each side to keep the cell's border out of the count.
      const QRect inside = window->AccountGrid->visualRect(cell).adjusted(2, 2, -2, -2);
      EXPECT_GT(DarkPixels(grid, inside), 0) << row << " " << column;
      // One pixel past bottom() is the grid line, so two past it is the first row that must be
      // blank.
      below = std::max(below, window->AccountGrid->visualRect(cell).bottom() + 2);
    }
  EXPECT_EQ(DarkPixels(grid, QRect(0, below, grid.width(), grid.height() - below)), 0);
  const QModelIndex unset = Cell(0, "ServiceStart");
  EXPECT_EQ(DarkPixels(grid, window->AccountGrid->visualRect(unset).adjusted(2, 2, -2, -2)), 0)
      << "a column without a value stays blank";
}

TEST_F(AccountTableWindowTest, EnterMovesToTheNextColumnAndEditsAreWrittenToTheTable) {
  const int row = RowOf("leeho");
  window->AccountGrid->setFocus();
  window->AccountGrid->setCurrentIndex(Cell(row, "Nickname"));
  PressKey(window->AccountGrid, Qt::Key_Return);
  EXPECT_EQ(window->AccountGrid->currentIndex().column(), Col("ResellerCode"));

  // Nickname is no longer the current cell, but leeho's row still is, and Post writes the row.
  Grid().setData(Cell(row, "Nickname"), "Lee");
  Click("Post");
  ASSERT_TRUE(Settled());
  std::string nickname;
  store->Wait([&](AccountStores& a) { a.Table->GetNickname("leeho", nickname); });
  EXPECT_EQ(nickname, "Lee");
  EXPECT_TRUE(failures.empty());
}

TEST_F(AccountTableWindowTest, StoreChangesShowAndDeletionAsksFirst) {
  // Set directly in the store, with no Refresh: the window has to pick the change up by itself.
  store->Wait([](AccountStores& a) { a.Table->SetCoin("leeho", 55 * OneCoin); });
  ASSERT_TRUE(Settled());
  ASSERT_GE(RowOf("leeho"), 0);
  EXPECT_EQ(Cell(RowOf("leeho"), "Coin").data().toDouble(), 55.0);

  window->AccountGrid->setCurrentIndex(Grid().index(0, 0));
  int asked = 0;
  // Counts the question, then answers no, so the row must stay. The second handler answers yes.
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
  // While leeho's e-mail is being typed, the new balance must not bring a fresh read that would
  // wipe the edit; the grid keeps showing the old 20.
  store->Wait([](AccountStores& a) { a.Table->SetCoin("kimsu", 7 * OneCoin); });
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Cell(lee, "Email").data().toString(), "typing@x") << "the edit stays";
  EXPECT_EQ(Cell(RowOf("kimsu"), "Coin").data().toDouble(), 20.0) << "not yet re-read";

  window->AccountGrid->setCurrentIndex(Cell(RowOf("kimsu"), "Email"));  // posts leeho
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Cell(RowOf("kimsu"), "Coin").data().toDouble(), 7.0);
  EXPECT_EQ(Stored("leeho", "Email").toString(), "typing@x");
}

TEST_F(AccountTableWindowTest, ANewRowLeftWithoutAnIdIsDroppedAndOneWithAnIdIsPosted) {
  window->AccountGrid->setCurrentIndex(Grid().index(0, 0));
  Click("Insert");
  EXPECT_EQ(Grid().rowCount(), 3);
  // The new row went in at row 0, so row 2 is an old account. Moving there abandons a row without
  // an id, which is dropped without a failure.
  window->AccountGrid->setCurrentIndex(Grid().index(2, 0));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Grid().rowCount(), 2);
  EXPECT_EQ(StoredRows().size(), 2u);

  Click("Insert");
  const QModelIndex at = window->AccountGrid->currentIndex();
  Grid().setData(Grid().index(at.row(), 0), "newid");
  // Picks a row other than the new one, since leaving the row is what posts it.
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
  const QString id = Grid().index(0, 0).data().toString();
  Grid().setData(Cell(0, "Email"), "new@x");
  // No Post click: moving to another row is enough to write the edit.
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
  // The order of these checks matters. The clear text is read first, because the login that
  // follows turns it into a hash.
  EXPECT_EQ(Stored("leeho", "Pass").toString(), "Typed1");
  bool in = false;
  store->Wait([&](AccountStores& a) {
    LoginInfo info;
    in = a.Table->VerifyLogin("leeho", "typed1", info);
  });
  EXPECT_TRUE(in);
  EXPECT_TRUE(IsPasswordHash(Stored("leeho", "Pass").toString().toStdString()));
}

// Whatever makes the write fail, the outcome is the same: one message, the table as before, and a
// grid without edits that matches the table again.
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
      {"a new row posted without an id",
       [&] {
         window->AccountGrid->setCurrentIndex(Grid().index(0, 0));
         Click("Insert");
         Grid().setData(Cell(0, "Email"), "none@x");
         Click("Post");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one window, so messages from the previous case must not be counted.
    failures.clear();
    c.edit();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].startsWith("The account table was not changed: ")) << failures[0].toStdString();
    EXPECT_EQ(StoredRows(), before);
    ASSERT_EQ(Grid().rowCount(), 2);
    EXPECT_FALSE(Grid().HasEdits());
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < AccountRowColumnCount; ++c)
        EXPECT_EQ(Grid().index(r, c).data(), before[static_cast<size_t>(r)][c]) << r << " " << c;
  }
}

TEST_F(AccountTableWindowTest, AStoreThatDoesNotAnswerLeavesTheWindowWorking) {
  StoreGate gate(*store);
  // Queued behind the gate with Post; Wait would never return here. Its 9 coins may appear only
  // after the release.
  store->Post([](AccountStores& a) { a.Table->SetCoin("kimsu", 9 * OneCoin); });
  window->AccountGrid->setCurrentIndex(Cell(RowOf("leeho"), "Email"));
  Grid().setData(Cell(RowOf("leeho"), "Email"), "held@x");
  Click("Post");  // returns at once
  Click("Refresh");
  Click("Last");
  // Moving to the last row is done by the window alone, so it works while the store is held.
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
  EXPECT_EQ(window->AccountTable, nullptr);
  EXPECT_EQ(window->AccountGrid->model(), nullptr);
  // There is no model now, so Grid() must not be used until the table has been opened again.
  Click("Refresh");  // nothing to do without a table

  DatabaseSettings s;
  s.Name = dir.filePath("RAVAZE.db");
  store->Wait([&](AccountStores& a) { a.Table->OpenTable(s); });
  ASSERT_TRUE(Settled());
  ASSERT_NE(window->AccountTable, nullptr);
  // The view has to be attached to the model the window holds now, after having had none while the
  // table was closed.
  EXPECT_EQ(window->AccountGrid->model(), window->AccountTable);
  EXPECT_EQ(Grid().rowCount(), 2);
}

TEST_F(AccountTableWindowTest, RefreshTellsWhenTheTableCannotBeRead) {
  store->Wait([](AccountStores& a) {
    // Makes the next read fail without closing the table. It runs on the store thread, as a Qt SQL
    // connection belongs to the thread that created it.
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
