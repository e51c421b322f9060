#pragma once
// The operator's window "UserAccountForm": a navigator bar over an editable grid of the
// account table, shown only while the table is open. The rows are read and written on the
// store thread; the grid shows the copy last read and never waits for the database.
#include <QWidget>
#include <functional>

#include "accounts/AccountRows.h"
#include "console/StoreRequests.h"

class QTableView;

namespace zul::server {
class StoreOperations;
struct TableSnapshot;
}

namespace zul::console {

class AccountGridModel;

class AccountTableWindow : public QWidget {
  Q_OBJECT
 public:
  explicit AccountTableWindow(server::StoreOperations& store, QWidget* parent = nullptr);

  // Asked before a row is deleted; tests replace it.
  std::function<bool()> ConfirmDelete;
  // Tells the operator that a write or an asked-for read failed; tests replace it.
  std::function<void(const QString&)> ShowFailure;

  // Reads the table again; the grid empties once the table is found closed.
  void Reattach();
  // Requests sent and not answered yet.
  bool Busy() const { return requests_.Busy(); }

  QTableView* AccountGrid = nullptr;
  AccountGridModel* AccountTable = nullptr;  // null while the table is closed
  QWidget* Navigator = nullptr;

  // The grid's columns in order, by their titles.
  static constexpr const auto& GridColumns = accounts::AccountRowColumns;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Navigate(const QString& button);
  void RowLeft(int previousRow);
  void DeleteCurrent();
  // Sends the row's edits to the table.
  void Post(int row);
  void Written(const QString& error);
  // Asks for the rows; `tell`: a failure is shown.
  void Read(bool tell);
  void Arrived(server::TableSnapshot snapshot);
  void SetGridModel(AccountGridModel* model);

  server::StoreOperations& store_;
  StoreRequests requests_;
  int writesSent_ = 0;
  int writesOutstanding_ = 0;
  bool reading_ = false;
  bool readAgain_ = false;
  bool tellAgain_ = false;
};

}  // namespace zul::console
