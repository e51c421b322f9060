#pragma once
// Case-insensitive ordering of single-byte texts. Only the letters A-Z fold, so sorting and
// lookup agree whatever the locale, and ids match the way the server's online lists match.
#include <string>
#include <string_view>

namespace zul {

int CompareNoCase(std::string_view a, std::string_view b);
inline bool SameNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

struct NoCaseLess {
  bool operator()(std::string_view a, std::string_view b) const { return CompareNoCase(a, b) < 0; }
};

// The letters a to z upper-cased, every other byte kept: the account table's password rule.
std::string UpperAZ(std::string_view s);

}  // namespace zul
