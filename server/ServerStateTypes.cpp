/*
 * Gives ids one case-insensitive order, passing both comparisons to the accounts code so that they
 * cannot disagree.
 */
#include "server/ServerStateTypes.h"

#include "engine/NoCase.h"

namespace zul {

int CompareNoCase(const std::string& a, const std::string& b) { return accounts::CompareNoCase(a, b); }

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return accounts::CompareNoCase(a, b) < 0;
}

}  // namespace zul
