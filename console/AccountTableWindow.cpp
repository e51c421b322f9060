#include "console/AccountTableWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "accounts/AccountTexts.h"
#include "console/AccountGridModel.h"
#include "server/StoreOperations.h"

namespace zul::console {

using namespace zul::accounts;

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

AccountTableWindow::AccountTableWindow(server::StoreOperations& store, QWidget* parent)
    : QWidget(parent), store_(store), requests_(this) {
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
  ShowFailure = [this](const QString& text) {
    // Not modal: answers keep arriving while it is open.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  };
  // A write of ours reads again when it is answered; a change from elsewhere shows once
  // nothing is being edited.
  connect(&store, &server::StoreOperations::tableChanged, this, [this]() {
    if (isVisible() && writesOutstanding_ == 0) Read(false);
  });
}

void AccountTableWindow::showEvent(QShowEvent* event) {
  Reattach();
  QWidget::showEvent(event);
}

void AccountTableWindow::Reattach() { Read(false); }

void AccountTableWindow::Read(bool tell) {
  if (reading_) {
    // One read at a time; the next one starts when this one is answered.
    readAgain_ = true;
    tellAgain_ = tellAgain_ || tell;
    return;
  }
  reading_ = true;
  store_.ReadTable(requests_.Guard(
      [this, tell, sentAfter = writesSent_](server::TableSnapshot got, const QString& error) {
        reading_ = false;
        if (!error.isEmpty()) {
          if (tell && ShowFailure) ShowFailure(QStringLiteral("The account table could not be read: ") + error);
        } else if (sentAfter == writesSent_) {
          Arrived(std::move(got));
        }  // else read before a write still coming: the read after that write shows it
        if (readAgain_) {
          const bool again = tellAgain_;
          readAgain_ = tellAgain_ = false;
          Read(again);
        }
      }));
}

void AccountTableWindow::Arrived(server::TableSnapshot got) {
  if (!got.Open) {
    if (!AccountTable) return;
    SetGridModel(nullptr);
    delete AccountTable;
    AccountTable = nullptr;
    return;
  }
  if (!AccountTable) {
    AccountTable = new AccountGridModel(this);
    AccountTable->Show(std::move(got.Rows));
    SetGridModel(AccountTable);
    // Handled once the view has finished moving: dropping a row while it moves would leave
    // the view holding a position past the end.
    connect(AccountGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now, const QModelIndex& before) {
              if (!before.isValid() || now.row() == before.row()) return;
              QMetaObject::invokeMethod(
                  this,
                  [this, left = QPersistentModelIndex(before)] {
                    if (left.isValid() && left.model() == AccountTable) RowLeft(left.row());
                  },
                  Qt::QueuedConnection);
            });
    return;
  }
  // Edits not yet posted are kept; posting them reads again.
  if (AccountTable->HasEdits()) return;
  const QModelIndex at = AccountGrid->currentIndex();
  const QString id = at.isValid() ? AccountTable->StoredId(at.row()) : QString();
  const int column = at.isValid() ? at.column() : 0;
  if (AccountTable->Show(std::move(got.Rows)) && at.isValid()) {
    const int row = AccountTable->RowOf(id);
    if (row >= 0) AccountGrid->setCurrentIndex(AccountTable->index(row, column));
  }
}

void AccountTableWindow::SetGridModel(AccountGridModel* model) {
  // The view makes a selection model for every model it is given and keeps the old one.
  QItemSelectionModel* old = AccountGrid->selectionModel();
  AccountGrid->setModel(model);
  delete old;
}

void AccountTableWindow::RowLeft(int previousRow) {
  if (!AccountTable || previousRow < 0 || previousRow >= AccountTable->rowCount()) return;
  // A new row left without an id is dropped; any other row is posted when left.
  if (AccountTable->IsNew(previousRow) &&
      AccountTable->index(previousRow, accounts::AccountRowId).data().toString().isEmpty()) {
    AccountTable->removeRows(previousRow, 1);
    Read(false);  // what was held back while it was there
    return;
  }
  Post(previousRow);
}

void AccountTableWindow::Post(int row) {
  if (!AccountTable->HasEdits(row)) return;
  const bool insert = AccountTable->IsNew(row);
  const QString id = AccountTable->StoredId(row);
  const accounts::AccountRowValues values = AccountTable->Edits(row);
  // A balance typed is stored as its difference from the one shown, so a charge or refill
  // stored meanwhile is kept.
  std::optional<Money> shownCoin;
  if (!insert && values.count(AccountRowCoin)) shownCoin = MoneyFromColumn(AccountTable->StoredValue(row, AccountRowCoin));
  AccountTable->MarkPosted(row);
  ++writesSent_;
  ++writesOutstanding_;
  if (insert) return store_.InsertTableRow(values, requests_.Guard([this](const QString& error) { Written(error); }));
  const QString storedId = AccountTable->StoredId(row);
  store_.SaveTableRow(id, values, shownCoin,
                      requests_.Guard([this, storedId](std::optional<Money> coin, const QString& error) {
                        if (coin && AccountTable)
                          AccountTable->TakeStored(storedId, AccountRowCoin, QString::fromStdString(CoinText(*coin)));
                        Written(error);
                      }));
}

void AccountTableWindow::Written(const QString& error) {
  --writesOutstanding_;
  if (!error.isEmpty() && ShowFailure) ShowFailure(QStringLiteral("The account table was not changed: ") + error);
  // Shows what the table holds now, whether the write was taken or not.
  Read(false);
}

void AccountTableWindow::DeleteCurrent() {
  const QModelIndex at = AccountGrid->currentIndex();
  if (!at.isValid()) return;
  const QPersistentModelIndex target(at);
  const bool isNew = AccountTable->IsNew(at.row());
  const QString id = AccountTable->StoredId(at.row());
  // The question lets answers in: the row is found again afterwards.
  if (!ConfirmDelete || !ConfirmDelete() || !AccountTable) return;
  if (isNew) {
    if (target.isValid()) AccountTable->removeRows(target.row(), 1);
    Read(false);
    return;
  }
  const int row = AccountTable->RowOf(id);
  if (row >= 0) AccountTable->removeRows(row, 1);
  ++writesSent_;
  ++writesOutstanding_;
  store_.DeleteTableRow(id, requests_.Guard([this](const QString& error) { Written(error); }));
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
    AccountTable->insertRows(r, 1);
    AccountGrid->setCurrentIndex(AccountTable->index(r, column));
  } else if (button == QLatin1String("Delete")) {
    DeleteCurrent();
  } else if (button == QLatin1String("Edit")) {
    if (at.isValid()) AccountGrid->edit(at);
  } else if (button == QLatin1String("Post")) {
    for (int r = 0; r < rows; ++r) Post(r);
  } else if (button == QLatin1String("Cancel")) {
    AccountTable->Revert();
    Read(false);
  } else if (button == QLatin1String("Refresh")) {
    AccountTable->Revert();
    Read(true);
  }
}

}  // namespace zul::console
