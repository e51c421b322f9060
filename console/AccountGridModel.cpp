/*
 * Keeps each row twice, as stored and as shown, with the set of columns typed over. Show replaces
 * both sides from a read, setData changes only the shown one, Edits collects the typed columns for
 * a write, and MarkPosted makes the shown values count as stored before that write is answered.
 * Rows are addressed by position, which insertions and removals shift, so whoever waits for an
 * answer finds the row again by id with RowOf.
 */
#include "console/AccountGridModel.h"

#include <algorithm>

namespace zul::console {

using accounts::AccountRowColumnCount;
using accounts::AccountRowId;

bool AccountGridModel::Show(accounts::AccountRows read) {
  blank_ = std::move(read.Blank);
  const bool sameRows =
      read.Rows.size() == rows_.size() &&
      std::equal(rows_.begin(), rows_.end(), read.Rows.begin(), [](const Row& have, const QVariantList& now) {
        // A new row never matches, so a read shown while one is present resets the model and drops
        // it.
        return !have.New && have.Id == now[AccountRowId].toString();
      });
  if (!sameRows) {
    beginResetModel();
    rows_.clear();
    for (QVariantList& values : read.Rows) {
      const QString id = values[AccountRowId].toString();
      rows_.push_back({id, values, values, {}, false});
    }
    endResetModel();
    return true;
  }
  for (size_t r = 0; r < rows_.size(); ++r) {
    Row& row = rows_[r];
    row.Stored = std::move(read.Rows[r]);
    row.Edited.clear();
    for (int c = 0; c < AccountRowColumnCount; ++c) {
      // The type is compared too, because variants of different numeric types can be equal: an
      // integer 5 would otherwise stay in place of a stored 5.0.
      if (row.Shown[c] == row.Stored[c] && row.Shown[c].metaType() == row.Stored[c].metaType()) continue;
      row.Shown[c] = row.Stored[c];
      const QModelIndex cell = index(static_cast<int>(r), c);
      emit dataChanged(cell, cell);
    }
  }
  return false;
}

int AccountGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int AccountGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : AccountRowColumnCount;
}

QVariant AccountGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return rows_[static_cast<size_t>(index.row())].Shown[index.column()];
}

bool AccountGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  Row& row = rows_[static_cast<size_t>(index.row())];
  row.Shown[index.column()] = value;
  // Marked even when the typed value equals the stored one, so the column is written all the same.
  row.Edited.insert(index.column());
  emit dataChanged(index, index);
  return true;
}

Qt::ItemFlags AccountGridModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::NoItemFlags;
}

QVariant AccountGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal)
    return section >= 0 && section < AccountRowColumnCount ? QString::fromLatin1(accounts::AccountRowColumns[section])
                                                           : QVariant();
  if (section < 0 || section >= rowCount()) return {};
  // A row not yet in the table is marked.
  return IsNew(section) ? QStringLiteral("*") : QString::number(section + 1);
}

bool AccountGridModel::insertRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() || row < 0 || row > rowCount() || count <= 0) return false;
  // Padded to the full column count, since data() indexes the shown values without checking their
  // size.
  QVariantList blank = blank_;
  while (blank.size() < AccountRowColumnCount) blank.push_back(QVariant());
  beginInsertRows(parent, row, row + count - 1);
  rows_.insert(rows_.begin() + row, static_cast<size_t>(count), Row{QString(), blank, blank, {}, true});
  endInsertRows();
  return true;
}

bool AccountGridModel::removeRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() || row < 0 || count <= 0 || row + count > rowCount()) return false;
  beginRemoveRows(parent, row, row + count - 1);
  rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
  endRemoveRows();
  return true;
}

// New rows are skipped because they have no stored id yet; -1 when no row matches.
int AccountGridModel::RowOf(const QString& storedId) const {
  for (size_t r = 0; r < rows_.size(); ++r)
    if (!rows_[r].New && rows_[r].Id == storedId) return static_cast<int>(r);
  return -1;
}

bool AccountGridModel::HasEdits(int row) const {
  const Row& r = rows_[static_cast<size_t>(row)];
  // A new row counts as edited before anything is typed in it, which keeps the window from
  // replacing it with a fresh read.
  return r.New || !r.Edited.empty();
}

bool AccountGridModel::HasEdits() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.New || !r.Edited.empty(); });
}

accounts::AccountRowValues AccountGridModel::Edits(int row) const {
  const Row& r = rows_[static_cast<size_t>(row)];
  accounts::AccountRowValues out;
  // For a new row too, only typed columns go out; untouched values of the blank row are left out.
  for (int c : r.Edited) out[c] = r.Shown[c];
  return out;
}

void AccountGridModel::MarkPosted(int row) {
  Row& r = rows_[static_cast<size_t>(row)];
  r.Stored = r.Shown;
  // The id may itself have been edited, so a caller that needs the old one to address the write
  // must take StoredId first.
  r.Id = r.Shown[AccountRowId].toString();
  r.Edited.clear();
  r.New = false;
  emit headerDataChanged(Qt::Vertical, row, row);
}

void AccountGridModel::TakeStored(const QString& storedId, int column, const QVariant& value) {
  const int at = RowOf(storedId);
  if (at < 0) return;
  Row& row = rows_[static_cast<size_t>(at)];
  // A column typed in again since the post keeps the newer text, and its stored value stays as it
  // was.
  if (row.Edited.count(column)) return;
  QVariant taken = value;
  // As a read would give it.
  if (row.Stored[column].isValid() && !row.Stored[column].isNull()) taken.convert(row.Stored[column].metaType());
  row.Stored[column] = taken;
  row.Shown[column] = taken;
  emit dataChanged(index(at, column), index(at, column));
}

void AccountGridModel::Revert() {
  // Goes from the last row up, so a removal does not shift rows still to be checked: with new rows
  // 1 and 2, row 2 goes first and row 1 keeps its place.
  for (int r = rowCount() - 1; r >= 0; --r)
    if (rows_[static_cast<size_t>(r)].New) removeRows(r, 1);
  for (size_t r = 0; r < rows_.size(); ++r) {
    Row& row = rows_[r];
    if (row.Edited.empty()) continue;
    row.Shown = row.Stored;
    row.Edited.clear();
    const int at = static_cast<int>(r);
    emit dataChanged(index(at, 0), index(at, AccountRowColumnCount - 1));
  }
}

}  // namespace zul::console
