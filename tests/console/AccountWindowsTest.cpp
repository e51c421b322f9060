// The console window and the account table window, offscreen.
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

#include "accounts/AccountStore.h"
#include "accounts/FileAccountStore.h"
#include "console/AccountTableWindow.h"
#include "console/FileAccountsWindow.h"

namespace zul {
using namespace zul::accounts;
using namespace zul::console;
using namespace zul::settings;
namespace {

void EnsureApp() {
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  if (!qApp) new QApplication(argc, argv);
}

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

void SaveRender(QWidget& w, const char* file) {
  const QString dir = qEnvironmentVariable("ZUL_TEST_OUTPUT", ZUL_TEST_OUTPUT_DIR);
  QDir().mkpath(dir);
  const QString path = QDir(dir).filePath(file);
  ASSERT_TRUE(w.grab().save(path)) << path.toStdString();
  EXPECT_GT(QFileInfo(path).size(), 1000);
}

class ConsoleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    console = std::make_unique<FileAccountStore>(dir.path(), 3);
    console->Table().SetLimit(3);
    console->ReloadUsers();
    console->AddAccount("kimsu", "pw", "Kim");
    console->AddAccount("leeho", "pw", "Lee");
    window = std::make_unique<FileAccountsWindow>(*console);
    window->ShowMessage = [this](const QString& m) { messages.push_back(m); };
    window->show();
  }
  QTemporaryDir dir;
  std::unique_ptr<FileAccountStore> console;
  std::unique_ptr<FileAccountsWindow> window;
  std::vector<QString> messages;
};

TEST_F(ConsoleWindowTest, HasTheCaptionPanelsAndControls) {
  EXPECT_EQ(window->windowTitle(), "User database and Client Setup");
  EXPECT_EQ(window->HeaderControl1->model()->headerData(0, Qt::Horizontal).toString(), "ID");
  EXPECT_EQ(window->HeaderControl1->model()->headerData(1, Qt::Horizontal).toString(), "nickname");
  EXPECT_EQ(window->HeaderControl1->sectionSize(0), 100);
  EXPECT_EQ(window->HeaderControl1->sectionSize(1), 100);
  EXPECT_EQ(window->Edit1->maxLength(), 20);
  EXPECT_EQ(window->Edit2->maxLength(), 10);
  EXPECT_EQ(window->Edit2->echoMode(), QLineEdit::Password);
  EXPECT_EQ(window->edit4->maxLength(), 20);
  ASSERT_EQ(window->ListBox1->count(), 2);
  EXPECT_EQ(window->ListBox1->visualItemRect(window->ListBox1->item(0)).height(), 15);
  ASSERT_EQ(window->PopupMenu1->actions().size(), 1);
  EXPECT_EQ(window->PopupMenu1->actions()[0]->text(), "Delete Terminal");
  SaveRender(*window, "accounts-console.png");
}

TEST_F(ConsoleWindowTest, TypingFiltersDropSeparators) {
  TypeKeys(window->Edit1, "ab c-d");
  TypeKeys(window->Edit2, "p w-d");
  TypeKeys(window->edit4, "Big Kim-2");
  EXPECT_EQ(window->Edit1->text(), "abcd");
  EXPECT_EQ(window->Edit2->text(), "pwd");
  EXPECT_EQ(window->edit4->text(), "Big Kim2");
}

TEST_F(ConsoleWindowTest, ClickingAnItemFillsIdAndNicknameButNeverThePassword) {
  window->Edit2->setText("typed");
  const QRect r = window->ListBox1->visualItemRect(window->ListBox1->item(1));
  Click(window->ListBox1->viewport(), r.center());
  EXPECT_EQ(window->Edit1->text(), "leeho");
  EXPECT_EQ(window->Edit2->text(), "");
  EXPECT_EQ(window->edit4->text(), "Lee");
}

TEST_F(ConsoleWindowTest, CommandsShowTheirMessagesAndUpdateTheList) {
  window->Edit1->setText("abc");
  window->AddButton->click();
  window->Edit1->setText("LEEHO");
  window->AddButton->click();
  window->Edit1->setText("parkj");
  window->edit4->setText("Park");
  window->AddButton->click();
  window->Edit1->setText("choi1");
  window->AddButton->click();
  window->Edit1->setText("nobody");
  window->ModifyButton->click();
  EXPECT_EQ(messages, (std::vector<QString>{"Length of the id must be longer then 3", "ID Already Exist",
                                            "Successfully add new user!",
                                            "Can not create new user... exceed maximum user...",
                                            "System Cannot find the ID"}));
  ASSERT_EQ(window->ListBox1->count(), 3);
  EXPECT_EQ(window->ListBox1->item(2)->text(), "parkj");
}

TEST_F(ConsoleWindowTest, DeleteTerminalNeedsASelectionAndClearsTheEdits) {
  window->Edit1->setText("x");
  window->DeleteAccount();
  EXPECT_EQ(window->ListBox1->count(), 2);
  window->ListBox1->setCurrentRow(0);
  window->DeleteAccount();
  ASSERT_EQ(window->ListBox1->count(), 1);
  EXPECT_EQ(window->ListBox1->item(0)->text(), "leeho");
  EXPECT_EQ(window->Edit1->text(), "");
}

TEST_F(ConsoleWindowTest, BackupAndRestoreThroughTheDialogs) {
  const QString backup = dir.filePath("b.qdb");
  window->ChooseBackupFile = [&]() { return backup; };
  window->MakeBackupButton->click();
  ASSERT_TRUE(QFile::exists(backup));
  window->ListBox1->setCurrentRow(0);
  window->DeleteAccount();
  window->ChooseRestoreFile = [&]() { return dir.filePath("none.qdb"); };
  window->RestoreBackupButton->click();
  EXPECT_EQ(window->ListBox1->count(), 1);
  window->ChooseRestoreFile = [&]() { return backup; };
  window->RestoreBackupButton->click();
  EXPECT_EQ(window->ListBox1->count(), 2);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].startsWith("Can not read the backup file: "));
  window->ChooseBackupFile = []() { return QString(); };  // cancelled: nothing happens
  window->MakeBackupButton->click();
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ConsoleWindowTest, CloseOnlyHides) {
  window->CloseButton->click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->ListBox1->count(), 2);
}

class AccountTableWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    DatabaseSettings s;
    s.Name = dir.filePath("RAVAZE.db");
    store.SetUseDatabase(true);
    ASSERT_TRUE(store.OpenTable(s));
    store.CreateAccount("kimsu", "pw", "kim@x");
    store.CreateAccount("leeho", "pw", "lee@x");
    store.SetNickname("kimsu", "Kim");
    window = std::make_unique<AccountTableWindow>(store);
    window->show();
  }
  QTemporaryDir dir;
  AccountStore store;
  std::unique_ptr<AccountTableWindow> window;
};

TEST_F(AccountTableWindowTest, ShowsTheElevenColumnsInOrder) {
  EXPECT_EQ(window->windowTitle(), "UserAccountForm");
  ASSERT_NE(window->Table1, nullptr);
  EXPECT_EQ(window->Table1->rowCount(), 2);
  QHeaderView* header = window->DBGrid1->horizontalHeader();
  std::vector<QString> visible;
  for (int v = 0; v < header->count(); ++v) {
    const int logical = header->logicalIndex(v);
    if (!window->DBGrid1->isColumnHidden(logical))
      visible.push_back(window->Table1->headerData(logical, Qt::Horizontal).toString());
  }
  std::vector<QString> expected;
  for (const char* c : AccountTableWindow::GridColumns) expected.push_back(c);
  EXPECT_EQ(visible, expected);
  SaveRender(*window, "accounts-table.png");
}

TEST_F(AccountTableWindowTest, EnterMovesToTheNextColumnAndEditsAreWrittenToTheTable) {
  const int nick = window->Table1->record().indexOf("Nickname");
  const int reseller = window->Table1->record().indexOf("ResellerCode");
  const int row = window->Table1->index(0, 0).data().toString() == "leeho" ? 0 : 1;
  window->DBGrid1->setFocus();
  window->DBGrid1->setCurrentIndex(window->Table1->index(row, nick));
  PressKey(window->DBGrid1, Qt::Key_Return);
  EXPECT_EQ(window->DBGrid1->currentIndex().column(), reseller);

  window->Table1->setData(window->Table1->index(row, nick), "Lee");
  window->DBNavigator1->findChild<QToolButton*>("Post")->click();
  std::string nickname;
  store.GetNickname("leeho", nickname);
  EXPECT_EQ(nickname, "Lee");
}

TEST_F(AccountTableWindowTest, StoreChangesShowAndDeletionAsksFirst) {
  store.SetCoin("leeho", 55 * OneCoin);
  const int coin = window->Table1->record().indexOf("Coin");
  bool found = false;
  for (int r = 0; r < window->Table1->rowCount(); ++r)
    if (window->Table1->index(r, 0).data().toString() == "leeho") {
      EXPECT_EQ(window->Table1->index(r, coin).data().toDouble(), 55.0);
      found = true;
    }
  EXPECT_TRUE(found);

  window->DBGrid1->setCurrentIndex(window->Table1->index(0, 0));
  window->ConfirmDelete = []() { return false; };
  window->DBNavigator1->findChild<QToolButton*>("Delete")->click();
  EXPECT_EQ(window->Table1->rowCount(), 2);
  window->ConfirmDelete = []() { return true; };
  window->DBNavigator1->findChild<QToolButton*>("Delete")->click();
  EXPECT_EQ(window->Table1->rowCount(), 1);
}

TEST_F(AccountTableWindowTest, ANewRowLeftWithoutAnIdIsDroppedAndOneWithAnIdIsPosted) {
  QToolButton* insert = window->DBNavigator1->findChild<QToolButton*>("Insert");
  window->DBGrid1->setCurrentIndex(window->Table1->index(0, 0));
  insert->click();
  EXPECT_EQ(window->Table1->rowCount(), 3);
  window->DBGrid1->setCurrentIndex(window->Table1->index(2, 0));
  EXPECT_EQ(window->Table1->rowCount(), 2);
  EXPECT_FALSE(store.AccountExists(""));

  insert->click();
  const QModelIndex at = window->DBGrid1->currentIndex();
  window->Table1->setData(window->Table1->index(at.row(), 0), "newid");
  window->DBGrid1->setCurrentIndex(window->Table1->index(at.row() == 0 ? 1 : 0, 0));
  EXPECT_TRUE(store.AccountExists("newid"));
  EXPECT_EQ(window->Table1->rowCount(), 3);
}

TEST_F(AccountTableWindowTest, AnEditedRowIsPostedWhenLeft) {
  const int email = window->Table1->record().indexOf("Email");
  window->DBGrid1->setCurrentIndex(window->Table1->index(0, email));
  const QString id = window->Table1->index(0, 0).data().toString();
  window->Table1->setData(window->Table1->index(0, email), "new@x");
  window->DBGrid1->setCurrentIndex(window->Table1->index(1, email));
  QSqlQuery q(store.Database());
  q.prepare("SELECT Email FROM VUSERS WHERE ID = ?");
  q.addBindValue(id);
  ASSERT_TRUE(q.exec() && q.next());
  EXPECT_EQ(q.value(0).toString(), "new@x");
}

TEST_F(AccountTableWindowTest, ClosedTableEmptiesTheGrid) {
  store.CloseTable();
  EXPECT_EQ(window->Table1, nullptr);
  EXPECT_EQ(window->DBGrid1->model(), nullptr);
}

}  // namespace
}  // namespace zul
