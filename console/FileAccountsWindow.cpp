/*
 * Shows the account list beside three edits and turns the buttons and the list's menu into store
 * requests. A request carries the handler built by Shown: on success it replaces the list and then
 * shows the message, on failure it shows the error and leaves the old list standing. shown_ and
 * the list items are rebuilt together and share their row numbers, which clicking and deleting
 * rely on. Until an answer arrives the window keeps showing the previous rows.
 */
#include "console/FileAccountsWindow.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "settings/Latin1.h"

namespace zul::console {

using namespace zul::accounts;
using settings::FromLatin1;
using settings::ToLatin1;

namespace {

// The item's display text is the id; the nickname travels in this extra role so that the delegate
// can draw both from one item.
constexpr int NicknameRole = Qt::UserRole + 1;

// Each item: the id 20 pixels from the left, the nickname at 120, both 2 pixels down.
class AccountItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // drawText takes the baseline, not the top, so the ascent is added: a row at y 30 with an ascent
  // of 11 is written at 30 + 2 + 11 = 43.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    p->save();
    p->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
    p->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
    const QFontMetrics fm(option.font);
    const int baseline = option.rect.top() + 2 + fm.ascent();
    p->drawText(option.rect.left() + 20, baseline, index.data(Qt::DisplayRole).toString());
    p->drawText(option.rect.left() + 120, baseline, index.data(NicknameRole).toString());
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return QSize(option.rect.width(), 15);
  }
};

// Drops the given characters as they are typed or pasted, keeping the cursor in place.
void Filter(QLineEdit* edit, const char* dropped) {
  // textEdited fires for the user's edits and not for setText, so the correction below does not
  // call this handler again, and texts set by ItemClicked are not filtered. The pointer `dropped`
  // is captured as it is and has to stay valid as long as the edit does.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, dropped](const QString& text) {
    const QString kept = DropChars(text, dropped);
    if (kept == text) return;
    // The new position is the number of kept characters left of the cursor. If spaces are dropped,
    // "ab c" with the cursor at 3 becomes "abc" with the cursor at 2. It has to be worked out
    // before setText, which moves the cursor.
    const int cursor = static_cast<int>(DropChars(text.left(edit->cursorPosition()), dropped).size());
    edit->setText(kept);
    edit->setCursorPosition(cursor);
  });
}

}  // namespace

FileAccountsWindow::FileAccountsWindow(server::StoreOperations& store, QWidget* parent)
    : QWidget(parent), store_(store), requests_(this) {
  setWindowTitle(QStringLiteral("User database and Client Setup"));

  auto* left = new QGroupBox(QStringLiteral("Account  List"), this);
  // This model has no rows and serves just to give the header its two titles. The sections are 100
  // wide, so the delegate's texts at 20 and 120 both start 20 pixels into their column.
  auto* headerModel = new QStandardItemModel(0, 2, this);
  headerModel->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("nickname")});
  AccountListHeader = new QHeaderView(Qt::Horizontal, left);
  AccountListHeader->setModel(headerModel);
  AccountListHeader->setStretchLastSection(false);
  AccountListHeader->setSectionResizeMode(QHeaderView::Fixed);
  AccountListHeader->resizeSection(0, 100);
  AccountListHeader->resizeSection(1, 100);
  AccountListHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  AccountListHeader->setFixedHeight(20);
  AccountList = new QListWidget(left);
  AccountList->setItemDelegate(new AccountItemDelegate(AccountList));
  AccountList->setUniformItemSizes(true);
  AccountList->setContextMenuPolicy(Qt::CustomContextMenu);
  AccountListMenu = new QMenu(this);
  QAction* deleteTerminal = AccountListMenu->addAction(QStringLiteral("Delete Terminal"));
  connect(deleteTerminal, &QAction::triggered, this, &FileAccountsWindow::DeleteAccount);
  // A scroll area reports this position in viewport coordinates, so it is mapped from the viewport
  // and not from the list widget.
  connect(AccountList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { AccountListMenu->popup(AccountList->viewport()->mapToGlobal(at)); });
  // Bound to clicks rather than to a change of the current row, so that reselecting a row after
  // Modify does not overwrite the edits.
  connect(AccountList, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { ItemClicked(AccountList->row(item)); });
  MakeBackupButton = new QPushButton(QStringLiteral("Make Backup"), left);
  RestoreBackupButton = new QPushButton(QStringLiteral("Restore Backup"), left);
  auto* backupRow = new QHBoxLayout;
  backupRow->addWidget(MakeBackupButton);
  backupRow->addWidget(RestoreBackupButton);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setSpacing(0);
  leftLayout->addWidget(AccountListHeader);
  leftLayout->addWidget(AccountList, 1);
  leftLayout->addSpacing(6);
  leftLayout->addLayout(backupRow);

  auto* right = new QGroupBox(QStringLiteral("User Account Management"), this);
  IdEdit = new QLineEdit(right);
  IdEdit->setMaxLength(ConsoleIdMaxLength);
  PasswordEdit = new QLineEdit(right);
  PasswordEdit->setMaxLength(ConsolePasswordMaxLength);
  PasswordEdit->setEchoMode(QLineEdit::Password);
  PasswordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*", not the style's bullet
  NicknameEdit = new QLineEdit(right);
  NicknameEdit->setMaxLength(ConsoleNicknameMaxLength);
  Filter(IdEdit, IdDroppedChars);
  Filter(PasswordEdit, PasswordDroppedChars);
  Filter(NicknameEdit, NicknameDroppedChars);
  AddButton = new QPushButton(QStringLiteral("Add"), right);
  ModifyButton = new QPushButton(QStringLiteral("Modify"), right);
  CloseButton = new QPushButton(QStringLiteral("Close"), right);
  auto* rightLayout = new QVBoxLayout(right);
  const std::pair<const char*, QLineEdit*> rows[] = {{"ID", IdEdit}, {"Password", PasswordEdit}, {"Nickname", NicknameEdit}};
  for (const auto& [label, edit] : rows) {
    auto* row = new QHBoxLayout;
    auto* l = new QLabel(QString::fromLatin1(label), right);
    l->setMinimumWidth(60);
    row->addWidget(l);
    row->addWidget(edit);
    rightLayout->addLayout(row);
  }
  rightLayout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(AddButton);
  buttons->addWidget(ModifyButton);
  buttons->addWidget(CloseButton);
  rightLayout->addLayout(buttons);

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(left, 1);
  layout->addWidget(right, 1);
  resize(560, 320);

  connect(AddButton, &QPushButton::clicked, this, &FileAccountsWindow::AddAccount);
  connect(ModifyButton, &QPushButton::clicked, this, &FileAccountsWindow::ModifyAccount);
  // Closing hides the window and keeps its contents; the next showing asks for the list again.
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::hide);
  connect(MakeBackupButton, &QPushButton::clicked, this, &FileAccountsWindow::AskAndMakeBackup);
  connect(RestoreBackupButton, &QPushButton::clicked, this, &FileAccountsWindow::AskAndRestoreBackup);

  ShowMessage = [this](const QString& text) { QMessageBox::information(this, windowTitle(), text); };
  ChooseBackupFile = [this]() {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets this one: "users" becomes "users.qdb".
    dialog.setDefaultSuffix(QStringLiteral("qdb"));
    dialog.setNameFilter(QStringLiteral("Orvo Database (*.qdb)"));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                     : QString();
  };
  ChooseRestoreFile = [this]() {
    // Only existing files can be chosen; the console refuses unreadable ones as well.
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Orvo Database (*.qdb)"));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                     : QString();
  };
}

void FileAccountsWindow::showEvent(QShowEvent* event) {
  RefreshList();
  QWidget::showEvent(event);
}

void FileAccountsWindow::RefreshList() { store_.ListFileAccounts(Shown()); }

// Builds the handler shared by the list request and the commands. The list is replaced before the
// message is shown, so the operator sees the new rows behind the message box. `after` comes last,
// once that box is closed, and can rely on the new items; it is skipped on an error. Moving the
// list out of the answer leaves its message intact.
server::StoreOperations::Answer<server::FileAccountsAnswer> FileAccountsWindow::Shown(std::function<void()> after) {
  return requests_.Guard([this, after = std::move(after)](server::FileAccountsAnswer answer, const QString& error) {
    if (!error.isEmpty()) {
      Show(error);
      return;
    }
    ShowList(std::move(answer.List));
    Show(answer.Message);
    if (after) after();
  });
}

// Clearing the list also drops its current row, so a caller that wants it kept has to set it
// again. Each item adds itself to AccountList in the order of shown_ and is owned by it.
void FileAccountsWindow::ShowList(std::vector<Account> list) {
  shown_ = std::move(list);
  AccountList->clear();
  for (const Account& account : shown_) {
    // Shown escaped, so an account stored with bytes below 0x20 can be seen and deleted.
    auto* row = new QListWidgetItem(FromLatin1(Listed(ToLatin1(account.Id))), AccountList);
    row->setData(NicknameRole, FromLatin1(Listed(ToLatin1(account.Nickname))));
  }
}

void FileAccountsWindow::Show(const QString& message) {
  if (!message.isEmpty() && ShowMessage) ShowMessage(message);
}

void FileAccountsWindow::ItemClicked(int row) {
  if (row < 0 || row >= static_cast<int>(shown_.size())) return;
  const Account& account = shown_[static_cast<size_t>(row)];
  // The edits get the id and nickname from shown_ and not from the item, whose text is escaped for
  // display.
  IdEdit->setText(account.Id);
  PasswordEdit->clear();  // the stored value is a hash, never shown as a password
  NicknameEdit->setText(account.Nickname);
}

void FileAccountsWindow::AddAccount() {
  store_.AddFileAccount(IdEdit->text(), PasswordEdit->text(), NicknameEdit->text(), Shown());
}

// The account is named by the id edit, not by the current row. The row number is taken before
// sending because the answer rebuilds the list: with row 2 current, row 2 is made current again
// afterwards. With no current row it is -1, which selects nothing.
void FileAccountsWindow::ModifyAccount() {
  const int row = AccountList->currentRow();
  store_.ModifyFileAccount(IdEdit->text(), PasswordEdit->text(), NicknameEdit->text(),
                           Shown([this, row] { AccountList->setCurrentRow(row); }));
}

void FileAccountsWindow::DeleteAccount() {
  const int row = AccountList->currentRow();
  // A row can be current without being selected; the extra test makes sure that the account
  // deleted is one the operator sees highlighted.
  if (row < 0 || row >= static_cast<int>(shown_.size()) || !AccountList->currentItem() ||
      !AccountList->currentItem()->isSelected())
    return;
  // By its id: the list shown may be older than the accounts.
  const std::string id = settings::ToLatin1(shown_[static_cast<size_t>(row)].Id);
  store_.DeleteFileAccount(id, Shown());
  // The edits are emptied at once, without waiting for the answer, so they stay empty even if the
  // deletion fails.
  IdEdit->clear();
  PasswordEdit->clear();
  NicknameEdit->clear();
}

void FileAccountsWindow::AskAndMakeBackup() {
  const QString path = ChooseBackupFile ? ChooseBackupFile() : QString();
  // An empty path means the dialog was cancelled or no chooser is set; no request is sent then.
  if (path.isEmpty()) return;
  store_.BackupFileAccounts(path, Shown());
}

void FileAccountsWindow::AskAndRestoreBackup() {
  const QString path = ChooseRestoreFile ? ChooseRestoreFile() : QString();
  if (path.isEmpty()) return;
  // The answer refreshes the list like any other command's, but the edits keep what they held
  // before the restore.
  store_.RestoreFileAccounts(path, Shown());
}

}  // namespace zul::console
