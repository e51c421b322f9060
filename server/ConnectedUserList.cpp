#include "server/ConnectedUserList.h"

namespace zul {

void TConnectedUserList::Add(const QString& id, SlotRef ref) {
  rows_.push_back({id, std::move(ref)});
  emit rowInserted(Count() - 1);
}

bool TConnectedUserList::Remove(const QString& id) {
  for (int r = 0; r < Count(); ++r) {
    if (rows_[static_cast<size_t>(r)].Id == id) {
      RemoveAt(r);
      return true;
    }
  }
  return false;
}

void TConnectedUserList::RemoveAt(int row) {
  if (row < 0 || row >= Count()) return;
  rows_.erase(rows_.begin() + row);
  emit rowRemoved(row);
}

int TConnectedUserList::RemoveDead() {
  int removed = 0;
  for (int r = Count() - 1; r >= 0; --r) {
    if (!Follow(rows_[static_cast<size_t>(r)].Ref)) {
      RemoveAt(r);
      ++removed;
    }
  }
  return removed;
}

void TConnectedUserList::Clear() {
  rows_.clear();
  emit cleared();
}

QString TConnectedUserList::Text() const {
  QString out;
  for (const Row& row : rows_) out += row.Id + QLatin1String("\r\n");
  return out;
}

std::string TConnectedUserList::TextBytes() const {
  const QByteArray bytes = Text().toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace zul
