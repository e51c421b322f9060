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
using settings::ToLatin1;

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
  HeaderControl1 = new QHeaderView(Qt::Horizontal, left);
  HeaderControl1->setModel(headerModel);
  HeaderControl1->setStretchLastSection(false);
  HeaderControl1->setSectionResizeMode(QHeaderView::Fixed);
  HeaderControl1->resizeSection(0, 100);
  HeaderControl1->resizeSection(1, 100);
  HeaderControl1->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  HeaderControl1->setFixedHeight(20);
  ListBox1 = new QListWidget(left);
  ListBox1->setItemDelegate(new AccountItemDelegate(ListBox1));
  ListBox1->setUniformItemSizes(true);
  ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  PopupMenu1 = new QMenu(this);
  QAction* deleteTerminal = PopupMenu1->addAction(QStringLiteral("Delete Terminal"));
  connect(deleteTerminal, &QAction::triggered, this, &FileAccountsWindow::DeleteAccount);
  connect(ListBox1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(at)); });
  connect(ListBox1, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { ItemClicked(ListBox1->row(item)); });
  MakeBackupButton = new QPushButton(QStringLiteral("Make Backup"), left);
  RestoreBackupButton = new QPushButton(QStringLiteral("Restore Backup"), left);
  auto* backupRow = new QHBoxLayout;
  backupRow->addWidget(MakeBackupButton);
  backupRow->addWidget(RestoreBackupButton);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setSpacing(0);
  leftLayout->addWidget(HeaderControl1);
  leftLayout->addWidget(ListBox1, 1);
  leftLayout->addSpacing(6);
  leftLayout->addLayout(backupRow);

  auto* right = new QGroupBox(QStringLiteral("User Account Management"), this);
  Edit1 = new QLineEdit(right);
  Edit1->setMaxLength(ConsoleIdMaxLength);
  Edit2 = new QLineEdit(right);
  Edit2->setMaxLength(ConsolePasswordMaxLength);
  Edit2->setEchoMode(QLineEdit::Password);
  edit4 = new QLineEdit(right);
  edit4->setMaxLength(ConsoleNicknameMaxLength);
  Filter(Edit1, IdDroppedChars);
  Filter(Edit2, PasswordDroppedChars);
  Filter(edit4, NicknameDroppedChars);
  AddButton = new QPushButton(QStringLiteral("Add"), right);
  ModifyButton = new QPushButton(QStringLiteral("Modify"), right);
  CloseButton = new QPushButton(QStringLiteral("Close"), right);
  auto* rightLayout = new QVBoxLayout(right);
  const std::pair<const char*, QLineEdit*> rows[] = {{"ID", Edit1}, {"Password", Edit2}, {"Nickname", edit4}};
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
  connect(MakeBackupButton, &QPushButton::clicked, this, &FileAccountsWindow::MakeBackupClick);
  connect(RestoreBackupButton, &QPushButton::clicked, this, &FileAccountsWindow::RestoreBackupClick);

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
  ListBox1->clear();
  for (const FileAccountStore::Item& item : console_.Items()) {
    auto* row = new QListWidgetItem(FromLatin1(item.Text), ListBox1);
    row->setData(NicknameRole, FromLatin1(item.Record->Nickname));
  }
}

void FileAccountsWindow::Show(const QString& message) {
  if (!message.isEmpty() && ShowMessage) ShowMessage(message);
}

void FileAccountsWindow::ItemClicked(int row) {
  if (row < 0 || row >= static_cast<int>(console_.Items().size())) return;
  const FileAccountStore::Item& item = console_.Items()[static_cast<size_t>(row)];
  Edit1->setText(FromLatin1(item.Text));
  Edit2->clear();  // the stored value is a hash, never shown as a password
  edit4->setText(FromLatin1(item.Record->Nickname));
}

void FileAccountsWindow::AddAccount() {
  Show(console_.AddAccount(Edit1->text(), Edit2->text(), edit4->text()));
  RefreshList();
}

void FileAccountsWindow::ModifyAccount() {
  const int row = ListBox1->currentRow();
  Show(console_.ModifyAccount(Edit1->text(), Edit2->text(), edit4->text()));
  RefreshList();
  ListBox1->setCurrentRow(row);
}

void FileAccountsWindow::DeleteAccount() {
  const int row = ListBox1->currentRow();
  if (row < 0 || !ListBox1->currentItem() || !ListBox1->currentItem()->isSelected()) return;
  console_.DeleteAccount(row);
  RefreshList();
  Edit1->clear();
  Edit2->clear();
  edit4->clear();
}

void FileAccountsWindow::MakeBackupClick() {
  const QString path = ChooseBackupFile ? ChooseBackupFile() : QString();
  if (path.isEmpty()) return;
  Show(console_.MakeBackup(path));
}

void FileAccountsWindow::RestoreBackupClick() {
  const QString path = ChooseRestoreFile ? ChooseRestoreFile() : QString();
  if (path.isEmpty()) return;
  Show(console_.RestoreBackup(path));
  RefreshList();
}

}  // namespace zul::console
