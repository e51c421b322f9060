#include "console/AccountTableWindow.h"
#include "settings/Latin1.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "accounts/AccountStore.h"

namespace zul::console {

using namespace zul::accounts;
using settings::FromLatin1;
using settings::ToLatin1;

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
class AccountGrid : public QTableView {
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

AccountTableWindow::AccountTableWindow(AccountStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  setWindowTitle(QStringLiteral("UserAccountForm"));
  DBNavigator1 = new QWidget(this);
  auto* bar = new QHBoxLayout(DBNavigator1);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(1);
  for (const char* name : {"First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"}) {
    auto* b = new QToolButton(DBNavigator1);
    b->setText(QString::fromLatin1(name));
    b->setObjectName(QString::fromLatin1(name));
    connect(b, &QToolButton::clicked, this, [this, name]() { Navigate(QString::fromLatin1(name)); });
    bar->addWidget(b);
  }
  bar->addStretch(1);

  DBGrid1 = new AccountGrid(this);
  DBGrid1->setItemDelegate(new EnterAsTabDelegate(DBGrid1));
  DBGrid1->setEditTriggers(QAbstractItemView::AllEditTriggers);  // the editor is always shown
  DBGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
  DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  DBGrid1->verticalHeader()->setDefaultSectionSize(20);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(DBNavigator1);
  layout->addWidget(DBGrid1, 1);
  resize(900, 400);

  ConfirmDelete = [this]() {
    return QMessageBox::question(this, windowTitle(), QStringLiteral("Delete record?")) == QMessageBox::Yes;
  };
  connect(&store_, &AccountStore::TableChanged, this, [this]() {
    if (!Table1 || !store_.TableOpen()) Reattach();
    else if (!Table1->isDirty()) Table1->select();
  });
}

void AccountTableWindow::showEvent(QShowEvent* event) {
  Reattach();
  QWidget::showEvent(event);
}

void AccountTableWindow::Reattach() {
  if (Table1) {
    DBGrid1->setModel(nullptr);
    delete Table1;
    Table1 = nullptr;
  }
  insertedRow_ = -1;
  if (!store_.TableOpen()) return;
  Table1 = new QSqlTableModel(this, store_.Database());
  Table1->setTable(QStringLiteral("VUSERS"));
  // Rows are posted by RowLeft, so a new row can still be dropped when it is left.
  Table1->setEditStrategy(QSqlTableModel::OnManualSubmit);
  Table1->select();
  DBGrid1->setModel(Table1);
  const QSqlRecord columns = Table1->record();
  // The first eleven columns, in order, under their names; the long texts stay hidden.
  std::vector<int> shown;
  for (int i = 0; i < 11; ++i) {
    const int at = columns.indexOf(QString::fromLatin1(GridColumns[i]));  // matched without case
    if (at < 0) continue;
    Table1->setHeaderData(at, Qt::Horizontal, QString::fromLatin1(GridColumns[i]));
    shown.push_back(at);
  }
  for (int c = 0; c < columns.count(); ++c)
    DBGrid1->setColumnHidden(c, std::find(shown.begin(), shown.end(), c) == shown.end());
  for (size_t i = 0; i < shown.size(); ++i) {
    const int visual = DBGrid1->horizontalHeader()->visualIndex(shown[i]);
    DBGrid1->horizontalHeader()->moveSection(visual, static_cast<int>(i));
  }
  connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& now, const QModelIndex& before) {
            if (before.isValid() && now.row() != before.row()) RowLeft(before.row());
          });
}

void AccountTableWindow::RowLeft(int previousRow) {
  if (!Table1 || previousRow < 0 || previousRow >= Table1->rowCount()) return;
  // A new row left without an id is dropped; any other row is posted when left.
  const int id = Table1->record().indexOf(QStringLiteral("ID"));
  if (previousRow == insertedRow_) {
    insertedRow_ = -1;
    if (Table1->index(previousRow, id).data().toString().isEmpty()) {
      Table1->revertRow(previousRow);
      return;
    }
  }
  if (Table1->isDirty()) Table1->submitAll();
}

void AccountTableWindow::Navigate(const QString& button) {
  if (!Table1) return;
  const QModelIndex at = DBGrid1->currentIndex();
  const int row = at.isValid() ? at.row() : 0;
  const int column = at.isValid() ? at.column() : 0;
  const int rows = Table1->rowCount();
  auto go = [&](int r) {
    if (rows > 0) DBGrid1->setCurrentIndex(Table1->index(std::clamp(r, 0, rows - 1), column));
  };
  if (button == QLatin1String("First")) go(0);
  else if (button == QLatin1String("Prior")) go(row - 1);
  else if (button == QLatin1String("Next")) go(row + 1);
  else if (button == QLatin1String("Last")) go(rows - 1);
  else if (button == QLatin1String("Insert")) {
    const int r = at.isValid() ? row : 0;
    Table1->insertRow(r);
    insertedRow_ = r;
    DBGrid1->setCurrentIndex(Table1->index(r, column));
  } else if (button == QLatin1String("Delete")) {
    if (!at.isValid() || !ConfirmDelete || !ConfirmDelete()) return;
    Table1->removeRow(row);
    Table1->submitAll();
    Table1->select();
  } else if (button == QLatin1String("Edit")) {
    if (at.isValid()) DBGrid1->edit(at);
  } else if (button == QLatin1String("Post")) {
    if (Table1->submitAll()) insertedRow_ = -1;
  } else if (button == QLatin1String("Cancel")) {
    Table1->revertAll();
    insertedRow_ = -1;
  } else if (button == QLatin1String("Refresh")) {
    Table1->select();
  }
}

}  // namespace zul::console
