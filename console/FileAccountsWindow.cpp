#include "console/FileAccountsWindow.h"
#include "settings/Latin1.h"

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

namespace zul::console {

using namespace zul::accounts;
using settings::FromLatin1;

namespace {

constexpr int NicknameRole = Qt::UserRole + 1;

// Each item: the id 20 pixels from the left, the nickname at 120, both 2 pixels down.
class AccountItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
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
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, dropped](const QString& text) {
    const QString kept = DropChars(text, dropped);
    if (kept == text) return;
    const int cursor = static_cast<int>(DropChars(text.left(edit->cursorPosition()), dropped).size());
    edit->setText(kept);
    edit->setCursorPosition(cursor);
  });
}

}  // namespace

FileAccountsWindow::FileAccountsWindow(FileAccountStore& console, QWidget* parent)
    : QWidget(parent), console_(console) {
  setWindowTitle(QStringLiteral("User database and Client Setup"));

  auto* left = new QGroupBox(QStringLiteral("Account  List"), this);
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
  connect(AccountList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { AccountListMenu->popup(AccountList->viewport()->mapToGlobal(at)); });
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
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::hide);
  connect(MakeBackupButton, &QPushButton::clicked, this, &FileAccountsWindow::AskAndMakeBackup);
  connect(RestoreBackupButton, &QPushButton::clicked, this, &FileAccountsWindow::AskAndRestoreBackup);

  ShowMessage = [this](const QString& text) { QMessageBox::information(this, windowTitle(), text); };
  ChooseBackupFile = [this]() {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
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
  RefreshList();
}

void FileAccountsWindow::RefreshList() {
  AccountList->clear();
  for (const FileAccountStore::Item& item : console_.Items()) {
    auto* row = new QListWidgetItem(FromLatin1(Listed(item.Text)), AccountList);
    row->setData(NicknameRole, FromLatin1(Listed(item.Record->Nickname)));
  }
}

void FileAccountsWindow::Show(const QString& message) {
  if (!message.isEmpty() && ShowMessage) ShowMessage(message);
}

void FileAccountsWindow::ItemClicked(int row) {
  if (row < 0 || row >= static_cast<int>(console_.Items().size())) return;
  const FileAccountStore::Item& item = console_.Items()[static_cast<size_t>(row)];
  IdEdit->setText(FromLatin1(item.Text));
  PasswordEdit->clear();  // the stored value is a hash, never shown as a password
  NicknameEdit->setText(FromLatin1(item.Record->Nickname));
}

void FileAccountsWindow::AddAccount() {
  Show(console_.AddAccount(IdEdit->text(), PasswordEdit->text(), NicknameEdit->text()));
  RefreshList();
}

void FileAccountsWindow::ModifyAccount() {
  const int row = AccountList->currentRow();
  Show(console_.ModifyAccount(IdEdit->text(), PasswordEdit->text(), NicknameEdit->text()));
  RefreshList();
  AccountList->setCurrentRow(row);
}

void FileAccountsWindow::DeleteAccount() {
  const int row = AccountList->currentRow();
  if (row < 0 || !AccountList->currentItem() || !AccountList->currentItem()->isSelected()) return;
  console_.DeleteAccount(row);
  RefreshList();
  IdEdit->clear();
  PasswordEdit->clear();
  NicknameEdit->clear();
}

void FileAccountsWindow::AskAndMakeBackup() {
  const QString path = ChooseBackupFile ? ChooseBackupFile() : QString();
  if (path.isEmpty()) return;
  Show(console_.MakeBackup(path));
}

void FileAccountsWindow::AskAndRestoreBackup() {
  const QString path = ChooseRestoreFile ? ChooseRestoreFile() : QString();
  if (path.isEmpty()) return;
  Show(console_.RestoreBackup(path));
  RefreshList();
}

}  // namespace zul::console
