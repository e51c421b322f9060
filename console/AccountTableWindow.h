#pragma once
// The operator's window "UserAccountForm": a navigator bar over an editable grid of the
// account table, shown only while the table is open.
#include <QWidget>
#include <functional>

class QSqlTableModel;
class QTableView;
class QToolButton;

namespace zul::accounts {
class AccountStore;
}

namespace zul::console {

class AccountTableWindow : public QWidget {
  Q_OBJECT
 public:
  explicit AccountTableWindow(accounts::AccountStore& store, QWidget* parent = nullptr);

  // Asked before a row is deleted; tests replace it.
  std::function<bool()> ConfirmDelete;

  // Re-reads the table, or empties the grid while the table is closed.
  void Reattach();

  QTableView* DBGrid1 = nullptr;
  QSqlTableModel* Table1 = nullptr;  // null while the table is closed
  QWidget* DBNavigator1 = nullptr;

  // The grid's columns in order, by their titles.
  static const char* const GridColumns[11];

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Navigate(const QString& button);
  void RowLeft(int previousRow);

  accounts::AccountStore& store_;
  int insertedRow_ = -1;  // a new row not yet posted
};

}  // namespace zul::console
