#pragma once
// The rows the account grid shows: a copy of the account table as last read, with the
// operator's edits on top until they are posted. The store is never touched from here.
#include <QAbstractTableModel>
#include <QString>
#include <set>
#include <vector>

#include "accounts/AccountRows.h"

namespace zul::console {

class AccountGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // Shows `rows` and drops every edit. When the same IDs come back in the same order only
  // the cells that changed are updated (an open editor stays); otherwise the model is reset
  // and true returned.
  bool Show(accounts::AccountRows rows);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  // New rows, blank, not yet in the table.
  bool insertRows(int row, int count, const QModelIndex& parent = {}) override;
  bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

  bool IsNew(int row) const { return rows_[static_cast<size_t>(row)].New; }
  // The ID the row has in the table (empty for a new row).
  QString StoredId(int row) const { return rows_[static_cast<size_t>(row)].Id; }
  int RowOf(const QString& storedId) const;
  bool HasEdits(int row) const;
  bool HasEdits() const;
  // The columns edited in the row, to be written.
  accounts::AccountRowValues Edits(int row) const;
  // The value last read, under any edit.
  const QVariant& StoredValue(int row, int column) const { return rows_[static_cast<size_t>(row)].Stored[column]; }
  // The row's edits were sent to the table: it now counts as stored as shown.
  void MarkPosted(int row);
  // What the table answered a write with, for the row with that ID, unless edited again.
  void TakeStored(const QString& storedId, int column, const QVariant& value);
  // Drops the new rows and puts back the values last read.
  void Revert();

 private:
  struct Row {
    QString Id;
    QVariantList Stored;  // as last read
    QVariantList Shown;
    std::set<int> Edited;
    bool New = false;
  };

  std::vector<Row> rows_;
  QVariantList blank_;
};

}  // namespace zul::console
