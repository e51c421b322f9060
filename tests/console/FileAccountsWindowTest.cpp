// The record-file accounts window, offscreen, over a store thread of its own; the tests wait
// for the answers as the window does.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>

#include "accounts/FileAccountStore.h"
#include "console/FileAccountsWindow.h"
#include "console/ConsoleTestSupport.h"
#include "server/AccountStoreThread.h"
#include "server/StoreOperations.h"

namespace zul {
using namespace zul::accounts;
using namespace zul::console;
using namespace zul::console_test;
using namespace zul::server;
namespace {

// Drives the accounts window against a real AccountStoreThread with its files in a temporary
// directory. A click or call in the window sends a request to the store thread, and the answer
// comes back through the event loop, so a test calls Settled() before it looks at messages or the
// list. StoredIds() reads the record file's accounts on the store thread, which lets a test
// compare what is stored with what is on screen. Each test starts with the accounts kimsu and
// leeho, in that order.
class FileAccountsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    // The account table stays closed: these tests only use the record file.
    store = std::make_unique<AccountStoreThread>(dir.path(), 3, AccountLog{});
    // A limit of 3 with two accounts stored leaves one free place. The command test fills it with
    // parkj and expects the next id, choi1, to be refused.
    store->Wait([](AccountStores& s) {
      s.File->Table().SetLimit(3);
      s.File->ReloadUsers();
      s.File->AddAccount("kimsu", "pw", "Kim");
      s.File->AddAccount("leeho", "pw", "Lee");
    });
    operations = std::make_unique<server::StoreOperations>(*store);
    window = std::make_unique<FileAccountsWindow>(*operations);
    // Messages are collected in order, so a test can compare the whole sequence after several
    // commands.
    window->ShowMessage = [this](const QString& m) { messages.push_back(m); };
    window->show();
    // The list is filled by an answer from the store, so without this wait a test could start with
    // an empty list.
    ASSERT_TRUE(Settled());
  }
  bool Settled() { return Settle(*store, *window); }
  // The ids in the record file, read on the store thread.
  std::vector<std::string> StoredIds() {
    // Filled by reference from the store thread; this works because Wait returns only after the
    // callback has run.
    std::vector<std::string> ids;
    store->Wait([&](AccountStores& s) {
      for (const auto& item : s.File->Items()) ids.push_back(item.Text);
    });
    return ids;
  }

  // Members are destroyed in reverse order, so the window goes before the operations it was built
  // on, those before the store thread, and the directory after all of them.
  QTemporaryDir dir;
  std::unique_ptr<AccountStoreThread> store;
  std::unique_ptr<server::StoreOperations> operations;
  std::unique_ptr<FileAccountsWindow> window;
  std::vector<QString> messages;
};

TEST_F(FileAccountsWindowTest, HasTheCaptionPanelsAndControls) {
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
    // The strip covers x 20 to 114 and so ends before the nickname at 120; an id alone cannot
    // satisfy the nickname check, nor the other way round.
    EXPECT_GT(DarkPixels(list, QRect(20, item.top(), 95, item.height())), 0) << "id";
    EXPECT_GT(DarkPixels(list, QRect(120, item.top(), 80, item.height())), 0) << "nickname";
    EXPECT_EQ(DarkPixels(list, QRect(0, item.top(), 20, item.height())), 0);
    // QRect::bottom() is the last row inside the item, so one more is the first row below it: an
    // item at y 15 with height 15 ends at 29 and gives 30.
    below = item.bottom() + 1;
  }
  EXPECT_EQ(DarkPixels(list, QRect(0, below, list.width(), list.height() - below)), 0);
}

TEST_F(FileAccountsWindowTest, ThePasswordIsShownAsStars) {
  QLineEdit* edit = window->PasswordEdit;
  // The mask character comes from the widget's style, so the style is asked with this edit as the
  // widget.
  EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), '*');
  TypeKeys(edit, "pw1");
  EXPECT_EQ(edit->text(), "pw1");
  EXPECT_EQ(edit->displayText(), "***");
}

TEST_F(FileAccountsWindowTest, TypingFiltersDropSeparators) {
  // Key events are sent one character at a time, as typing would. Id and password lose both the
  // space and the hyphen; the nickname keeps its space and loses only the hyphen.
  TypeKeys(window->IdEdit, "ab c-d");
  TypeKeys(window->PasswordEdit, "p w-d");
  TypeKeys(window->NicknameEdit, "Big Kim-2");
  EXPECT_EQ(window->IdEdit->text(), "abcd");
  EXPECT_EQ(window->PasswordEdit->text(), "pwd");
  EXPECT_EQ(window->NicknameEdit->text(), "Big Kim2");
}

TEST_F(FileAccountsWindowTest, ClickingAnItemFillsIdAndNicknameButNeverThePassword) {
  // Filled beforehand so that the empty password below proves the click cleared it.
  window->PasswordEdit->setText("typed");
  const QRect r = window->AccountList->visualItemRect(window->AccountList->item(1));
  // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the
  // list widget itself.
  Click(window->AccountList->viewport(), r.center());
  EXPECT_EQ(window->IdEdit->text(), "leeho");
  EXPECT_EQ(window->PasswordEdit->text(), "");
  EXPECT_EQ(window->NicknameEdit->text(), "Lee");
}

TEST_F(FileAccountsWindowTest, CommandsShowTheirMessagesAndUpdateTheList) {
  // Three characters are too few, as the id must be longer than 3. LEEHO then collides with leeho
  // because ids are compared without regard to case.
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
  // All five commands are sent without waiting in between; one wait covers them, and their
  // messages must come in the order of the clicks.
  ASSERT_TRUE(Settled());
  EXPECT_EQ(messages, (std::vector<QString>{"Length of the id must be longer then 3", "ID Already Exist",
                                            "Successfully add new user!",
                                            "Can not create new user... exceed maximum user...",
                                            "System Cannot find the ID"}));
  ASSERT_EQ(window->AccountList->count(), 3);
  EXPECT_EQ(window->AccountList->item(2)->text(), "parkj");
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"kimsu", "leeho", "parkj"}));
}

TEST_F(FileAccountsWindowTest, TextOutsideLatin1IsRefusedWithItsMessage) {
  window->IdEdit->setText("parkj");
  window->NicknameEdit->setText(QStringLiteral("김"));
  window->AddButton->click();
  // The nickname edit still holds the Korean text, so Modify is refused for the same reason as Add
  // although the id itself is fine.
  window->IdEdit->setText("leeho");
  window->ModifyButton->click();
  ASSERT_TRUE(Settled());
  const QString refused = "Can not use characters outside Latin-1 in id, password or nickname";
  EXPECT_EQ(messages, (std::vector<QString>{refused, refused}));
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"kimsu", "leeho"}));
  ASSERT_EQ(window->AccountList->count(), 2);
  // The item's text is the id; the nickname is kept under Qt::UserRole + 1. It must still be the
  // old one after the refusal.
  EXPECT_EQ(window->AccountList->item(1)->data(Qt::UserRole + 1).toString(), "Lee");
}

TEST_F(FileAccountsWindowTest, ModifyKeepsTheRowChosenAndShowsTheNewNickname) {
  window->AccountList->setCurrentRow(1);
  // The typed spelling finds leeho whatever its case and then replaces it, so the row reads LEEHO
  // afterwards.
  window->IdEdit->setText("LEEHO");
  window->NicknameEdit->setText("Ho");
  window->ModifyButton->click();
  ASSERT_TRUE(Settled());
  // A successful change shows no message, unlike a successful add.
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(window->AccountList->currentRow(), 1);
  EXPECT_EQ(window->AccountList->item(1)->text(), "LEEHO");
  EXPECT_EQ(window->AccountList->item(1)->data(Qt::UserRole + 1).toString(), "Ho");
}

TEST_F(FileAccountsWindowTest, ACommandWaitingForTheStoreLeavesTheWindowWorking) {
  // Holds up the store thread until Release, so the add stays unanswered while the window is
  // checked.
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

TEST_F(FileAccountsWindowTest, AnAnswerForAWindowAlreadyGoneIsDropped) {
  {
    // The window is destroyed while the gate still holds the add back. The gate opens at the end
    // of this block, so the answer can only come after the window has gone.
    StoreGate gate(*store);
    window->IdEdit->setText("parkj");
    window->AddButton->click();
    window.reset();
  }
  bool through = false;
  // This request queues behind the add, so the add has run once Wait returns; processEvents then
  // delivers any answer left for the missing window.
  store->Wait([&](AccountStores&) { through = true; });
  QCoreApplication::processEvents();
  EXPECT_TRUE(through);
  // Only the answer is dropped: the account itself is still added.
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"kimsu", "leeho", "parkj"}));
}

TEST_F(FileAccountsWindowTest, DeleteTerminalNeedsASelectionAndClearsTheEdits) {
  window->IdEdit->setText("x");
  // No row is chosen yet, so nothing is deleted, whatever the id edit holds.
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

TEST_F(FileAccountsWindowTest, DeleteTerminalRemovesTheAccountShownEvenWhenTheListIsOlder) {
  // The first account goes before the window hears of it: leeho is second only on screen.
  store->Wait([](AccountStores& s) { s.File->DeleteAccount(0); });
  window->AccountList->setCurrentRow(1);
  window->DeleteAccount();
  ASSERT_TRUE(Settled());
  // The file held only leeho, at index 0, when row 1 was deleted on screen. Going by the row
  // number would have missed it, so the account has to be found by its id.
  EXPECT_EQ(StoredIds(), std::vector<std::string>{});
  EXPECT_EQ(window->AccountList->count(), 0);
}

TEST_F(FileAccountsWindowTest, AnAccountStoredWithControlBytesIsListedEscapedAndCanBeDeleted) {
  // It reached user.qdb some other way: "evil\r\n" with the nickname "K\n".
  store->Wait([&](AccountStores& s) {
    // Opening with WriteOnly empties the file first, so kimsu and leeho disappear; ReloadUsers
    // then makes the store take up the new content.
    QFile f(s.File->Table().FileName());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromHex("066576696c0d0a00024b0a0000"));
    f.close();
    s.File->ReloadUsers();
  });
  // The store was changed without the window's commands, so the list has to be asked for again.
  window->RefreshList();
  ASSERT_TRUE(Settled());
  ASSERT_EQ(window->AccountList->count(), 1);
  // The shown text holds backslashes and letters where the stored id holds control bytes. Deleting
  // must therefore go by the stored id, since the shown text would match no account.
  EXPECT_EQ(window->AccountList->item(0)->text(), "evil\\r\\n");
  EXPECT_EQ(window->AccountList->item(0)->data(Qt::UserRole + 1).toString(), "K\\n");
  window->AccountList->setCurrentRow(0);
  window->DeleteAccount();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(StoredIds(), std::vector<std::string>{});
}

TEST_F(FileAccountsWindowTest, BackupAndRestoreThroughTheDialogs) {
  const QString backup = dir.filePath("b.qdb");
  // The callbacks take the place of the file dialogs and are called when the button is clicked, so
  // they can be exchanged between clicks.
  window->ChooseBackupFile = [&]() { return backup; };
  window->MakeBackupButton->click();
  ASSERT_TRUE(Settled());
  ASSERT_TRUE(QFile::exists(backup));
  window->AccountList->setCurrentRow(0);
  window->DeleteAccount();
  window->ChooseRestoreFile = [&]() { return dir.filePath("none.qdb"); };
  window->RestoreBackupButton->click();
  ASSERT_TRUE(Settled());
  // One account is left because of the delete; the failed restore must not change that.
  EXPECT_EQ(window->AccountList->count(), 1);
  window->ChooseRestoreFile = [&]() { return backup; };
  window->RestoreBackupButton->click();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(window->AccountList->count(), 2);
  // Only the missing file produced a message; the backup and the good restore are silent.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].startsWith("Can not read the backup file: "));
  window->ChooseBackupFile = []() { return QString(); };  // cancelled: nothing happens
  window->MakeBackupButton->click();
  // Checked without waiting: a cancelled choice must send no request at all.
  EXPECT_FALSE(window->Busy());
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(FileAccountsWindowTest, CloseOnlyHides) {
  window->CloseButton->click();
  EXPECT_FALSE(window->isVisible());
  // The list is still filled, so closing leaves the window's content in place for the next
  // showing.
  EXPECT_EQ(window->AccountList->count(), 2);
}

}  // namespace
}  // namespace zul
