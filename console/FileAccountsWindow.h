#pragma once
// The window "User database and Client Setup" over the console's logic: the account list,
// the three edits with their typing filters, and the operator's commands.
#include <QWidget>
#include <functional>

#include "accounts/FileAccountStore.h"

class QHeaderView;
class QLineEdit;
class QListWidget;
class QPushButton;
class QMenu;

namespace zul::console {

class FileAccountsWindow : public QWidget {
  Q_OBJECT
 public:
  explicit FileAccountsWindow(accounts::FileAccountStore& console, QWidget* parent = nullptr);

  // Seams for message boxes and file dialogs (tests replace them).
  std::function<void(const QString&)> ShowMessage;
  std::function<QString()> ChooseBackupFile;   // save dialog; empty: cancelled
  std::function<QString()> ChooseRestoreFile;  // open dialog; empty: cancelled

  // Shows the console's accounts again (after ReloadUsers from outside).
  void RefreshList();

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

 private:
  void Show(const QString& message);
  void ItemClicked(int row);

  accounts::FileAccountStore& console_;
};

}  // namespace zul::console
