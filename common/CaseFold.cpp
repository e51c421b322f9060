/*
 * Orders and upper-cases texts byte by byte through one ASCII fold; bytes from 0x80 up compare as
 * unsigned values and are never changed.
 */
#include "common/CaseFold.h"

namespace zul {
namespace {
unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }
}  // namespace

int CompareNoCase(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = Fold(static_cast<unsigned char>(a[i]));
    const unsigned char y = Fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When the common part is equal the shorter text sorts first: "ab" comes before "ABC".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string UpperAZ(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace zul
