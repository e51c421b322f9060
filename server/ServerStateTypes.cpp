#include "server/ServerStateTypes.h"

#include <algorithm>

namespace zul {

namespace {

// ASCII letters only: ids are single-byte text, and one fold keeps the sort order of the
// online list and its binary search in agreement.
inline unsigned char FoldCase(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

}  // namespace

int CompareNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = FoldCase(static_cast<unsigned char>(a[i]));
    const unsigned char cb = FoldCase(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return CompareNoCase(a, b) < 0;
}

}  // namespace zul
