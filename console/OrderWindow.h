#pragma once
// The window "OrderForm": the card orders of ORDERDB in a read-only grid, their total, and
// the export. The rows come from the store thread; the window only shows them.
#include <QString>
#include <QWidget>
#include <functional>

#include "common/Money.h"

class QLabel;
class QStandardItemModel;
class QTableView;
class QToolBar;

namespace zul::server {
class StoreOperations;
}

namespace zul::console {

class OrderWindow : public QWidget {
  Q_OBJECT
 public:
  // `exportPath`: where the export writes (ARX.txt in the working directory).
  OrderWindow(server::StoreOperations& stores, QString exportPath, QWidget* parent = nullptr);

  std::function<void(const QString&)> ShowMessage;

  // Serial, ID, Card, Date, Amount, Number, CardHolder, Confirmed, Expireddate; Number and
  // Expireddate are hidden.
  static const char* const Columns[9];

  QToolBar* Toolbar = nullptr;
  QTableView* OrderGrid = nullptr;
  QStandardItemModel* Orders = nullptr;
  QLabel* StatusPanel = nullptr;

  // "Total Order : " and the sum in the system's currency format, two decimals.
  static QString TotalText(Money total);

  // Reads the rows again (the grid is emptied while the table is closed).
  void Reload();

 public slots:
  void Export();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  server::StoreOperations& stores_;
  QString exportPath_;
};

}  // namespace zul::console
