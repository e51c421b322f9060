#pragma once
// The window "User database and Client Setup" over the console's logic: the account list,
// the three edits with their typing filters, and the operator's commands. Each command runs
// on the store thread; its message and the list as it left the accounts come back here.
#include <QWidget>
#include <functional>
#include <vector>

#include "accounts/FileAccountCommands.h"
#include "console/StoreRequests.h"
#include "server/StoreOperations.h"

class QHeaderView;
class QLineEdit;
class QListWidget;
class QPushButton;
class QMenu;

namespace zul::console {

class FileAccountsWindow : public QWidget {
  Q_OBJECT
 public:
  explicit FileAccountsWindow(server::StoreOperations& store, QWidget* parent = nullptr);

  // Seams for message boxes and file dialogs (tests replace them).
  std::function<void(const QString&)> ShowMessage;
  std::function<QString()> ChooseBackupFile;   // save dialog; empty: cancelled
  std::function<QString()> ChooseRestoreFile;  // open dialog; empty: cancelled

  // Asks for the console's accounts again (after ReloadUsers from outside).
  void RefreshList();
  // Requests sent and not answered yet.
  bool Busy() const { return requests_.Busy(); }

  QListWidget* AccountList = nullptr;
  QHeaderView* AccountListHeader = nullptr;
  QLineEdit* IdEdit = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QLineEdit* NicknameEdit = nullptr;
  QPushButton* AddButton = nullptr;
  QPushButton* ModifyButton = nullptr;
  QPushButton* CloseButton = nullptr;
  QPushButton* MakeBackupButton = nullptr;
  QPushButton* RestoreBackupButton = nullptr;
  QMenu* AccountListMenu = nullptr;  // the list's context menu

 public slots:
  void AddAccount();
  void ModifyAccount();
  void DeleteAccount();
  void AskAndMakeBackup();
  void AskAndRestoreBackup();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  using Account = server::FileAccountsAnswer::Account;

  // The answer of a command: shows its message and the list, then runs `after`.
  server::StoreOperations::Answer<server::FileAccountsAnswer> Shown(std::function<void()> after = {});
  void ShowList(std::vector<Account> list);
  void Show(const QString& message);
  void ItemClicked(int row);

  server::StoreOperations& store_;
  StoreRequests requests_;
  std::vector<Account> shown_;  // what AccountList shows, row by row
};

}  // namespace zul::console
