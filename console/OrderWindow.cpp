/*
 * Shows card orders in a grid with their total and starts their export. Showing the window, or an
 * ordersChanged signal while it is visible, calls Reload, which asks the store for the rows and
 * fills the grid when the answer arrives. Both store calls answer through callbacks that may
 * outlive the window, so these hold a QPointer to it and do nothing once it is gone.
 */
#include "console/OrderWindow.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "server/StoreOperations.h"
#include "settings/Latin1.h"

namespace zul::console {

using settings::FromLatin1;

const char* const OrderWindow::Columns[9] = {"Serial", "ID",         "Card",      "Date",       "Amount",
                                             "Number", "CardHolder", "Confirmed", "Expireddate"};

namespace {

// Zero-based positions in Columns, here "Number" and "Expireddate"; they must move if the column
// order changes.
constexpr int NumberColumn = 5;
constexpr int ExpiryColumn = 8;

// Money counts fractions of a coin, so an amount equal to OneCoin with two decimals reads 1.00,
// with the system's own decimal sign.
QString Coins(Money m, int decimals) {
  return QLocale::system().toString(double(m) / OneCoin, 'f', decimals);
}

}  // namespace

QString OrderWindow::TotalText(Money total) {
  const QLocale l = QLocale::system();
  return QStringLiteral("Total Order : ") +
         l.toCurrencyString(double(total) / OneCoin, l.currencySymbol(), 2);
}

OrderWindow::OrderWindow(server::StoreOperations& stores, QString exportPath, QWidget* parent)
    : QWidget(parent), stores_(stores), exportPath_(std::move(exportPath)) {
  setObjectName(QStringLiteral("OrderWindow"));
  setWindowTitle(QStringLiteral("OrderForm"));
  ShowMessage = [this](const QString& m) { QMessageBox::warning(this, windowTitle(), m); };

  Toolbar = new QToolBar(this);
  QAction* exportAction = Toolbar->addAction(QStringLiteral("Export"));
  exportAction->setObjectName(QStringLiteral("ExportButton"));
  connect(exportAction, &QAction::triggered, this, &OrderWindow::Export);

  Orders = new QStandardItemModel(0, 9, this);
  QStringList titles;
  for (const char* c : Columns) titles << QString::fromLatin1(c);
  Orders->setHorizontalHeaderLabels(titles);
  OrderGrid = new QTableView(this);
  OrderGrid->setObjectName(QStringLiteral("OrderGrid"));
  OrderGrid->setModel(Orders);
  OrderGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  OrderGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  OrderGrid->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  for (int c = 0; c < 9; ++c) OrderGrid->setColumnWidth(c, 70);
  OrderGrid->setColumnHidden(NumberColumn, true);
  OrderGrid->setColumnHidden(ExpiryColumn, true);

  StatusPanel = new QLabel(this);
  StatusPanel->setObjectName(QStringLiteral("TotalPanel"));
  StatusPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  page->addWidget(Toolbar);
  page->addWidget(OrderGrid, 1);
  page->addWidget(StatusPanel);
  resize(560, 320);

  // A hidden window skips the read, because showEvent reads the rows afresh anyway.
  connect(&stores_, &server::StoreOperations::ordersChanged, this, [this] {
    if (isVisible()) Reload();
  });
}

void OrderWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Reload();
}

void OrderWindow::Reload() {
  stores_.ReadOrders(
      [self = QPointer<OrderWindow>(this)](server::OrderList result, const QString& error) {
        if (!self) return;
        // The old rows go before the result is checked, so an error or a closed table leaves an
        // empty grid and a blank total.
        self->Orders->removeRows(0, self->Orders->rowCount());
        if (!error.isEmpty() || !result.Open) {
          self->StatusPanel->clear();
          return;
        }
        // Summed as Money and converted once for display, so the rounding of single cells does not
        // add up. Unconfirmed orders count too.
        Money total = 0;
        for (const accounts::OrderRow& r : result.Rows) {
          // Confirmed may have no value; the cell then stays empty rather than reading "False".
          const QString confirmed =
              r.Confirmed ? QString::fromLatin1(*r.Confirmed ? "True" : "False") : QString();
          // The texts below must follow the order of Columns. The model takes ownership of the
          // items in appendRow.
          QList<QStandardItem*> row;
          for (const QString& text :
               {QString::number(r.Serial), FromLatin1(r.Id), FromLatin1(r.Card), r.Date,
                Coins(r.Amount, 2), FromLatin1(r.Number), FromLatin1(r.CardHolder), confirmed,
                FromLatin1(r.Expiry)})
            row << new QStandardItem(text);
          self->Orders->appendRow(row);
          total += r.Amount;
        }
        self->StatusPanel->setText(TotalText(total));
      });
}

// Only a failure is reported; a successful export shows nothing.
void OrderWindow::Export() {
  stores_.ExportOrders(exportPath_, [self = QPointer<OrderWindow>(this)](const QString& error) {
    if (self && !error.isEmpty() && self->ShowMessage) self->ShowMessage(error);
  });
}

}  // namespace zul::console
