// The two account windows, offscreen: the record-file accounts and the account table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSqlRecord>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>

#include "accounts/FileAccountStore.h"
#include "accounts/SqlAccountStore.h"
#include "console/AccountTableWindow.h"
#include "console/ConsoleTestSupport.h"
#include "console/FileAccountsWindow.h"
#include "settings/DatabaseSettings.h"

namespace zul {
using namespace zul::accounts;
using namespace zul::console;
using namespace zul::console_test;
using namespace zul::settings;
namespace {

// Typing and clicking without QtTest: the events a real keyboard and mouse would send.
void TypeKeys(QWidget* w, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &release);
  }
}

void PressKey(QWidget* w, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
}

void Click(QWidget* w, const QPoint& at) {
  const QPointF p(at), g(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

// Writes the window to a PNG for a person to look at; returns what was written.
QImage SaveRender(QWidget& w, const char* file) {
  const QString path = QDir(OutputDir()).filePath(file);
  const QPixmap shot = w.grab();
  EXPECT_TRUE(shot.save(path)) << path.toStdString();
  EXPECT_GT(QFileInfo(path).size(), 1000);
  return shot.toImage();
}

class ConsoleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    console = std::make_unique<FileAccountStore>(table, dir.path(), 3);
    console->Table().SetLimit(3);
    console->ReloadUsers();
    console->AddAccount("kimsu", "pw", "Kim");
    console->AddAccount("leeho", "pw", "Lee");
    window = std::make_unique<FileAccountsWindow>(*console);
    window->ShowMessage = [this](const QString& m) { messages.push_back(m); };
    window->show();
  }
  QTemporaryDir dir;
  SqlAccountStore table;  // closed: these tests only use the record file
  std::unique_ptr<FileAccountStore> console;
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
    EXPECT_GT(DarkPixels(list, QRect(20, item.top(), 95, item.height())), 0) << "id";
    EXPECT_GT(DarkPixels(list, QRect(120, item.top(), 80, item.height())), 0) << "nickname";
    EXPECT_EQ(DarkPixels(list, QRect(0, item.top(), 20, item.height())), 0);
    below = item.bottom() + 1;
  }
  EXPECT_EQ(DarkPixels(list, QRect(0, below, list.width(), list.height() - below)), 0);
}

TEST_F(ConsoleWindowTest, TypingFiltersDropSeparators) {
  TypeKeys(window->IdEdit, "ab c-d");
  TypeKeys(window->PasswordEdit, "p w-d");
  TypeKeys(window->NicknameEdit, "Big Kim-2");
  EXPECT_EQ(window->IdEdit->text(), "abcd");
  EXPECT_EQ(window->PasswordEdit->text(), "pwd");
  EXPECT_EQ(window->NicknameEdit->text(), "Big Kim2");
}

TEST_F(ConsoleWindowTest, ClickingAnItemFillsIdAndNicknameButNeverThePassword) {
  window->PasswordEdit->setText("typed");
  const QRect r = window->AccountList->visualItemRect(window->AccountList->item(1));
  Click(window->AccountList->viewport(), r.center());
  EXPECT_EQ(window->IdEdit->text(), "leeho");
  EXPECT_EQ(window->PasswordEdit->text(), "");
  EXPECT_EQ(window->NicknameEdit->text(), "Lee");
}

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
  EXPECT_EQ(messages, (std::vector<QString>{"Length of the id must be longer then 3", "ID Already Exist",
                                            "Successfully add new user!",
                                            "Can not create new user... exceed maximum user...",
                                            "System Cannot find the ID"}));
  ASSERT_EQ(window->AccountList->count(), 3);
  EXPECT_EQ(window->AccountList->item(2)->text(), "parkj");
}

TEST_F(ConsoleWindowTest, DeleteTerminalNeedsASelectionAndClearsTheEdits) {
  window->IdEdit->setText("x");
  window->DeleteAccount();
  EXPECT_EQ(window->AccountList->count(), 2);
  window->AccountList->setCurrentRow(0);
  window->DeleteAccount();
  ASSERT_EQ(window->AccountList->count(), 1);
  EXPECT_EQ(window->AccountList->item(0)->text(), "leeho");
  EXPECT_EQ(window->IdEdit->text(), "");
}

TEST_F(ConsoleWindowTest, BackupAndRestoreThroughTheDialogs) {
  const QString backup = dir.filePath("b.qdb");
  window->ChooseBackupFile = [&]() { return backup; };
  window->MakeBackupButton->click();
  ASSERT_TRUE(QFile::exists(backup));
  window->AccountList->setCurrentRow(0);
  window->DeleteAccount();
  window->ChooseRestoreFile = [&]() { return dir.filePath("none.qdb"); };
  window->RestoreBackupButton->click();
  EXPECT_EQ(window->AccountList->count(), 1);
  window->ChooseRestoreFile = [&]() { return backup; };
  window->RestoreBackupButton->click();
  EXPECT_EQ(window->AccountList->count(), 2);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].startsWith("Can not read the backup file: "));
  window->ChooseBackupFile = []() { return QString(); };  // cancelled: nothing happens
  window->MakeBackupButton->click();
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ConsoleWindowTest, CloseOnlyHides) {
  window->CloseButton->click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->AccountList->count(), 2);
}

class AccountTableWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    DatabaseSettings s;
    s.Name = dir.filePath("RAVAZE.db");
    ASSERT_TRUE(store.OpenTable(s));
    store.CreateAccount("kimsu", "pw", "kim@x");
    store.CreateAccount("leeho", "pw", "lee@x");
    store.SetNickname("kimsu", "Kim");
    window = std::make_unique<AccountTableWindow>(store);
    window->ShowMessage = [this](const QString& m) { messages.push_back(m); };
    window->show();
  }
  QTemporaryDir dir;
  SqlAccountStore store;
  std::unique_ptr<AccountTableWindow> window;
  std::vector<QString> messages;
};

TEST_F(AccountTableWindowTest, ShowsTheElevenColumnsInOrder) {
  EXPECT_EQ(window->windowTitle(), "UserAccountForm");
  ASSERT_NE(window->AccountTable, nullptr);
  EXPECT_EQ(window->AccountTable->rowCount(), 2);
  QHeaderView* header = window->AccountGrid->horizontalHeader();
  std::vector<QString> visible;
  for (int v = 0; v < header->count(); ++v) {
    const int logical = header->logicalIndex(v);
    if (!window->AccountGrid->isColumnHidden(logical))
      visible.push_back(window->AccountTable->headerData(logical, Qt::Horizontal).toString());
  }
  std::vector<QString> expected;
  for (const char* c : AccountTableWindow::GridColumns) expected.push_back(c);
  EXPECT_EQ(visible, expected);
  const QImage shot = SaveRender(*window, "accounts-table.png");
  // Both rows show their id and e-mail in their own cells; the grid is empty below them.
  const QImage grid = PartOf(shot, window.get(), window->AccountGrid->viewport());
  const QSqlRecord columns = window->AccountTable->record();
  int below = 0;
  for (int row = 0; row < 2; ++row)
    for (const char* column : {"ID", "Email"}) {
      const QModelIndex cell = window->AccountTable->index(row, columns.indexOf(column));
      const QRect inside = window->AccountGrid->visualRect(cell).adjusted(2, 2, -2, -2);
      EXPECT_GT(DarkPixels(grid, inside), 0) << row << " " << column;
      below = std::max(below, window->AccountGrid->visualRect(cell).bottom() + 2);
    }
  EXPECT_EQ(DarkPixels(grid, QRect(0, below, grid.width(), grid.height() - below)), 0);
  const QModelIndex unset = window->AccountTable->index(0, columns.indexOf("ServiceStart"));
  EXPECT_EQ(DarkPixels(grid, window->AccountGrid->visualRect(unset).adjusted(2, 2, -2, -2)), 0)
      << "a column without a value stays blank";
}

TEST_F(AccountTableWindowTest, EnterMovesToTheNextColumnAndEditsAreWrittenToTheTable) {
  const int nick = window->AccountTable->record().indexOf("Nickname");
  const int reseller = window->AccountTable->record().indexOf("ResellerCode");
  const int row = window->AccountTable->index(0, 0).data().toString() == "leeho" ? 0 : 1;
  window->AccountGrid->setFocus();
  window->AccountGrid->setCurrentIndex(window->AccountTable->index(row, nick));
  PressKey(window->AccountGrid, Qt::Key_Return);
  EXPECT_EQ(window->AccountGrid->currentIndex().column(), reseller);

  window->AccountTable->setData(window->AccountTable->index(row, nick), "Lee");
  window->Navigator->findChild<QToolButton*>("Post")->click();
  std::string nickname;
  store.GetNickname("leeho", nickname);
  EXPECT_EQ(nickname, "Lee");
}

TEST_F(AccountTableWindowTest, StoreChangesShowAndDeletionAsksFirst) {
  store.SetCoin("leeho", 55 * OneCoin);
  const int coin = window->AccountTable->record().indexOf("Coin");
  bool found = false;
  for (int r = 0; r < window->AccountTable->rowCount(); ++r)
    if (window->AccountTable->index(r, 0).data().toString() == "leeho") {
      EXPECT_EQ(window->AccountTable->index(r, coin).data().toDouble(), 55.0);
      found = true;
    }
  EXPECT_TRUE(found);

  window->AccountGrid->setCurrentIndex(window->AccountTable->index(0, 0));
  window->ConfirmDelete = []() { return false; };
  window->Navigator->findChild<QToolButton*>("Delete")->click();
  EXPECT_EQ(window->AccountTable->rowCount(), 2);
  window->ConfirmDelete = []() { return true; };
  window->Navigator->findChild<QToolButton*>("Delete")->click();
  EXPECT_EQ(window->AccountTable->rowCount(), 1);
}

TEST_F(AccountTableWindowTest, ANewRowLeftWithoutAnIdIsDroppedAndOneWithAnIdIsPosted) {
  QToolButton* insert = window->Navigator->findChild<QToolButton*>("Insert");
  window->AccountGrid->setCurrentIndex(window->AccountTable->index(0, 0));
  insert->click();
  EXPECT_EQ(window->AccountTable->rowCount(), 3);
  window->AccountGrid->setCurrentIndex(window->AccountTable->index(2, 0));
  EXPECT_EQ(window->AccountTable->rowCount(), 2);
  EXPECT_FALSE(store.AccountExists(""));

  insert->click();
  const QModelIndex at = window->AccountGrid->currentIndex();
  window->AccountTable->setData(window->AccountTable->index(at.row(), 0), "newid");
  window->AccountGrid->setCurrentIndex(window->AccountTable->index(at.row() == 0 ? 1 : 0, 0));
  EXPECT_TRUE(store.AccountExists("newid"));
  EXPECT_EQ(window->AccountTable->rowCount(), 3);
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();  // a new row is not a failure
}

TEST_F(AccountTableWindowTest, AChangeTheTableRefusesIsReportedAndNotStored) {
  // Two rows with one id: the primary key refuses it.
  window->AccountGrid->setCurrentIndex(window->AccountTable->index(0, 0));
  const QString other = window->AccountTable->index(1, 0).data().toString();
  const QString mine = window->AccountTable->index(0, 0).data().toString();
  window->AccountTable->setData(window->AccountTable->index(0, 0), other);
  window->Navigator->findChild<QToolButton*>("Post")->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].startsWith("The change is not saved: ")) << messages[0].toStdString();
  EXPECT_TRUE(store.AccountExists(mine.toStdString()));
}

TEST_F(AccountTableWindowTest, AnEditedRowIsPostedWhenLeft) {
  const int email = window->AccountTable->record().indexOf("Email");
  window->AccountGrid->setCurrentIndex(window->AccountTable->index(0, email));
  const QString id = window->AccountTable->index(0, 0).data().toString();
  window->AccountTable->setData(window->AccountTable->index(0, email), "new@x");
  window->AccountGrid->setCurrentIndex(window->AccountTable->index(1, email));
  QSqlQuery q(store.Database());
  q.prepare("SELECT Email FROM VUSERS WHERE ID = ?");
  q.addBindValue(id);
  ASSERT_TRUE(q.exec() && q.next());
  EXPECT_EQ(q.value(0).toString(), "new@x");
}

TEST_F(AccountTableWindowTest, ClosedTableEmptiesTheGrid) {
  store.CloseTable();
  EXPECT_EQ(window->AccountTable, nullptr);
  EXPECT_EQ(window->AccountGrid->model(), nullptr);
}

}  // namespace
}  // namespace zul
