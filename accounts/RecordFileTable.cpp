/*
 * Keeps the in-memory records sorted by key without regard to letter case, so lookups and inserts
 * by key start with the same binary search. Both public insert calls end in Add, which refuses a
 * key already present instead of overwriting it; updates and deletes first find the existing
 * record. The vector holds owning pointers, so a record's address stays valid while others are
 * added or removed around it.
 */
#include "accounts/RecordFileTable.h"

#include <algorithm>

#include "common/CaseFold.h"

namespace zul::accounts {


namespace {
bool Fits(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
  const size_t m = RecordFileTable::MaxStringBytes;
  return a.size() <= m && b.size() <= m && c.size() <= m && d.size() <= m;
}
}  // namespace

RecordFileTable::RecordFileTable() = default;
RecordFileTable::~RecordFileTable() = default;

// Shrinking drops records from the front, which are the lowest keys: with keys a, b, c and a limit
// of 2, a goes and b and c stay. A zero or negative limit empties the table. Pointers to dropped
// records dangle.
void RecordFileTable::SetLimit(int32_t limit) {
  limit_ = limit;
  const size_t keep = limit > 0 ? static_cast<size_t>(limit) : 0;
  if (records_.size() > keep) records_.erase(records_.begin(), records_.end() - keep);
}

// Gives the first position whose key does not sort below `key`, possibly end(). That is not yet a
// match, so callers compare the key again.
std::vector<std::unique_ptr<RecordField>>::const_iterator RecordFileTable::LowerBound(
    const std::string& key) const {
  return std::lower_bound(records_.begin(), records_.end(), key,
                          [](const std::unique_ptr<RecordField>& r, const std::string& k) {
                            return CompareNoCase(r->Key, k) < 0;
                          });
}

RecordField* RecordFileTable::Add(const std::string& key, const std::string& password,
                              const std::string& nickname, const std::string& extra,
                              uint8_t status) {
  if (limit_ <= 0 || records_.size() >= static_cast<size_t>(limit_)) return nullptr;
  if (!Fits(key, password, nickname, extra)) return nullptr;
  // One position serves both the duplicate test and the insert, which keeps the order LowerBound
  // relies on.
  auto at = LowerBound(key);
  if (at != records_.end() && CompareNoCase((*at)->Key, key) == 0) return nullptr;
  auto rec = std::make_unique<RecordField>();
  rec->Key = key;
  rec->Password = password;
  rec->Nickname = nickname;
  rec->Extra = extra;
  rec->Status = status;
  RecordField* raw = rec.get();
  records_.insert(at, std::move(rec));
  return raw;
}

RecordField* RecordFileTable::InsertRecord(const std::string& key, const std::string& password,
                                       const std::string& nickname, const std::string& extra) {
  return Add(key, password, nickname, extra, 0);
}

bool RecordFileTable::AddRecord(const std::string& key, const std::string& password,
                            const std::string& nickname, const std::string& extra) {
  // A record read back unchanged is written with status 0 again.
  return Add(key, password, nickname, extra, 0) != nullptr;
}

RecordField* RecordFileTable::UpdateRecord(const std::string& key, const std::string& password,
                                       const std::string& nickname, const std::string& extra) {
  RecordField* rec = FindRecord(key);
  // Tested before the first assignment, so a refused update leaves the record unchanged.
  if (!rec || !Fits(key, password, nickname, extra)) return nullptr;
  rec->Password = password;
  rec->Nickname = nickname;
  rec->Extra = extra;
  rec->Status = 2;
  return rec;
}

RecordField* RecordFileTable::FindRecord(const std::string& key) const {
  auto at = LowerBound(key);
  if (at == records_.end() || CompareNoCase((*at)->Key, key) != 0) return nullptr;
  return at->get();
}

bool RecordFileTable::DeleteRecord(const std::string& key) {
  auto at = LowerBound(key);
  if (at == records_.end() || CompareNoCase((*at)->Key, key) != 0) return false;
  records_.erase(at);
  return true;
}

void RecordFileTable::SetWriter(Writer writer) { writer_ = std::move(writer); }

}  // namespace zul::accounts
