#include "console/AccountTableWindow.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "accounts/SqlAccountStore.h"

namespace zul::console {

using namespace zul::accounts;

const char* const AccountTableWindow::GridColumns[11] = {
    "ID", "Pass", "Coin", "ServiceStart", "ServiceEnd", "ServiceOn",
    "Email", "AccountActivated", "ActivateCode", "Nickname", "ResellerCode"};

namespace {

// Enter in an open editor commits it and moves on to the next column, as Tab does.
class EnterAsTabDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        auto* editor = qobject_cast<QWidget*>(object);
        emit commitData(editor);
        emit closeEditor(editor, QAbstractItemDelegate::EditNextItem);
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }
};

// Enter on the grid itself moves to the next column too.
class NextColumnGrid : public QTableView {
 public:
  using QTableView::QTableView;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      const QModelIndex next = moveCursor(QAbstractItemView::MoveNext, event->modifiers());
      if (next.isValid()) setCurrentIndex(next);
      return;
    }
    QTableView::keyPressEvent(event);
  }
};

}  // namespace

AccountTableWindow::AccountTableWindow(SqlAccountStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  setWindowTitle(QStringLiteral("UserAccountForm"));
  Navigator = new QWidget(this);
  auto* bar = new QHBoxLayout(Navigator);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(1);
  for (const char* name : {"First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"}) {
    auto* b = new QToolButton(Navigator);
    b->setText(QString::fromLatin1(name));
    b->setObjectName(QString::fromLatin1(name));
    connect(b, &QToolButton::clicked, this, [this, name]() { Navigate(QString::fromLatin1(name)); });
    bar->addWidget(b);
  }
  bar->addStretch(1);

  AccountGrid = new NextColumnGrid(this);
  AccountGrid->setItemDelegate(new EnterAsTabDelegate(AccountGrid));
  AccountGrid->setEditTriggers(QAbstractItemView::AllEditTriggers);  // the editor is always shown
  AccountGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
  AccountGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  AccountGrid->verticalHeader()->setDefaultSectionSize(20);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Navigator);
  layout->addWidget(AccountGrid, 1);
  resize(900, 400);

  ConfirmDelete = [this]() {
    return QMessageBox::question(this, windowTitle(), QStringLiteral("Delete record?")) == QMessageBox::Yes;
  };
  ShowMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
  connect(&store_, &SqlAccountStore::TableChanged, this, [this]() {
    if (!AccountTable || !store_.TableOpen()) Reattach();
    else if (!AccountTable->isDirty()) AccountTable->select();
  });
}

void AccountTableWindow::showEvent(QShowEvent* event) {
  Reattach();
  QWidget::showEvent(event);
}

void AccountTableWindow::Reattach() {
  if (AccountTable) {
    AccountGrid->setModel(nullptr);
    delete AccountTable;
    AccountTable = nullptr;
  }
  insertedRow_ = -1;
  if (!store_.TableOpen()) return;
  AccountTable = new QSqlTableModel(this, store_.Database());
  AccountTable->setTable(QStringLiteral("VUSERS"));
  // Rows are posted by RowLeft, so a new row can still be dropped when it is left.
  AccountTable->setEditStrategy(QSqlTableModel::OnManualSubmit);
  AccountTable->select();
  AccountGrid->setModel(AccountTable);
  const QSqlRecord columns = AccountTable->record();
  // The first eleven columns, in order, under their names; the long texts stay hidden.
  std::vector<int> shown;
  for (int i = 0; i < 11; ++i) {
    const int at = columns.indexOf(QString::fromLatin1(GridColumns[i]));  // matched without case
    if (at < 0) continue;
    AccountTable->setHeaderData(at, Qt::Horizontal, QString::fromLatin1(GridColumns[i]));
    shown.push_back(at);
  }
  for (int c = 0; c < columns.count(); ++c)
    AccountGrid->setColumnHidden(c, std::find(shown.begin(), shown.end(), c) == shown.end());
  for (size_t i = 0; i < shown.size(); ++i) {
    const int visual = AccountGrid->horizontalHeader()->visualIndex(shown[i]);
    AccountGrid->horizontalHeader()->moveSection(visual, static_cast<int>(i));
  }
  connect(AccountGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& now, const QModelIndex& before) {
            if (before.isValid() && now.row() != before.row()) RowLeft(before.row());
          });
}

void AccountTableWindow::RowLeft(int previousRow) {
  if (!AccountTable || previousRow < 0 || previousRow >= AccountTable->rowCount()) return;
  // A new row left without an id is dropped; any other row is posted when left.
  const int id = AccountTable->record().indexOf(QStringLiteral("ID"));
  if (previousRow == insertedRow_) {
    insertedRow_ = -1;
    if (AccountTable->index(previousRow, id).data().toString().isEmpty()) {
      AccountTable->revertRow(previousRow);
      return;
    }
  } else if (insertedRow_ >= 0 && AccountTable->index(insertedRow_, id).data().toString().isEmpty()) {
    return;  // a new row still being made (inserting moves the cursor off its neighbour)
  }
  if (AccountTable->isDirty()) Submit();
}

bool AccountTableWindow::Submit() {
  if (AccountTable->submitAll()) return true;
  if (ShowMessage)
    ShowMessage(QStringLiteral("The change is not saved: ") + AccountTable->lastError().text());
  return false;
}

void AccountTableWindow::Navigate(const QString& button) {
  if (!AccountTable) return;
  const QModelIndex at = AccountGrid->currentIndex();
  const int row = at.isValid() ? at.row() : 0;
  const int column = at.isValid() ? at.column() : 0;
  const int rows = AccountTable->rowCount();
  auto go = [&](int r) {
    if (rows > 0) AccountGrid->setCurrentIndex(AccountTable->index(std::clamp(r, 0, rows - 1), column));
  };
  if (button == QLatin1String("First")) go(0);
  else if (button == QLatin1String("Prior")) go(row - 1);
  else if (button == QLatin1String("Next")) go(row + 1);
  else if (button == QLatin1String("Last")) go(rows - 1);
  else if (button == QLatin1String("Insert")) {
    const int r = at.isValid() ? row : 0;
    AccountTable->insertRow(r);
    insertedRow_ = r;
    AccountGrid->setCurrentIndex(AccountTable->index(r, column));
  } else if (button == QLatin1String("Delete")) {
    if (!at.isValid() || !ConfirmDelete || !ConfirmDelete()) return;
    AccountTable->removeRow(row);
    if (Submit()) AccountTable->select();
    else AccountTable->revertAll();
  } else if (button == QLatin1String("Edit")) {
    if (at.isValid()) AccountGrid->edit(at);
  } else if (button == QLatin1String("Post")) {
    if (Submit()) insertedRow_ = -1;
  } else if (button == QLatin1String("Cancel")) {
    AccountTable->revertAll();
    insertedRow_ = -1;
  } else if (button == QLatin1String("Refresh")) {
    AccountTable->select();
  }
}

}  // namespace zul::console
