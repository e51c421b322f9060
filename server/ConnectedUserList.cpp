/*
 * Keeps the rows in one vector and signals a change only after the vector holds it, so a directly
 * connected slot that reads Count or At sees the new state.
 */
#include "server/ConnectedUserList.h"

namespace zul::server {

using state::Follow;
using state::UserRef;

void ConnectedUserList::Add(const QString& id, UserRef ref) {
  rows_.push_back({id, std::move(ref)});
  emit rowInserted(Count() - 1);
}

bool ConnectedUserList::Remove(const QString& id) {
  for (int r = 0; r < Count(); ++r) {
    if (rows_[static_cast<size_t>(r)].Id == id) {
      RemoveAt(r);
      return true;
    }
  }
  return false;
}

void ConnectedUserList::RemoveAt(int row) {
  if (row < 0 || row >= Count()) return;
  rows_.erase(rows_.begin() + row);
  emit rowRemoved(row);
}

int ConnectedUserList::RemoveDead() {
  int removed = 0;
  // From the last row up: an erase shifts only rows already checked, so none is skipped and the
  // signalled index fits the list as it stands.
  for (int r = Count() - 1; r >= 0; --r) {
    if (!Follow(rows_[static_cast<size_t>(r)].Ref)) {
      RemoveAt(r);
      ++removed;
    }
  }
  return removed;
}

void ConnectedUserList::Clear() {
  rows_.clear();
  emit cleared();
}

QString ConnectedUserList::Text() const {
  QString out;
  for (const Row& row : rows_) out += row.Id + QLatin1String("\r\n");
  return out;
}

std::string ConnectedUserList::TextBytes() const {
  const QByteArray bytes = Text().toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace zul::server
