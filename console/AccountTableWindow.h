#pragma once
// The operator's window "UserAccountForm": a navigator bar over an editable grid of the
// account table, shown only while the table is open.
#include <QWidget>
#include <functional>

class QSqlTableModel;
class QTableView;
class QToolButton;

namespace zul::accounts {
class SqlAccountStore;
}

namespace zul::console {

class AccountTableWindow : public QWidget {
  Q_OBJECT
 public:
  explicit AccountTableWindow(accounts::SqlAccountStore& store, QWidget* parent = nullptr);

  // Asked before a row is deleted; tests replace it.
  std::function<bool()> ConfirmDelete;
  // Shown when the table refuses a change; tests replace it.
  std::function<void(const QString&)> ShowMessage;

  // Re-reads the table, or empties the grid while the table is closed.
  void Reattach();

  QTableView* AccountGrid = nullptr;
  QSqlTableModel* AccountTable = nullptr;  // null while the table is closed
  QWidget* Navigator = nullptr;

  // The grid's columns in order, by their titles.
  static const char* const GridColumns[11];

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Navigate(const QString& button);
  void RowLeft(int previousRow);
  // Posts the grid's changes; a refusal is shown, and the grid keeps the unsaved values.
  bool Submit();

  accounts::SqlAccountStore& store_;
  int insertedRow_ = -1;  // a new row not yet posted
};

}  // namespace zul::console
