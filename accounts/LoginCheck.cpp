/*
 * Checks a given password against the stored value and, when a match needs it, makes the hash to
 * replace it.
 */
#include "accounts/LoginCheck.h"

#include "common/CaseFold.h"

namespace zul::accounts {

void LoginCheck::Run() {
  Result = CheckPassword(Stored, Given, [this](std::string_view stored, std::string_view given) {
    return ClearIgnoresCase ? UpperAZ(stored) == given : stored == given;
  });
  NewHash = Result == PasswordCheck::MatchNeedsRehash ? HashPassword(Given) : std::string();
}

}  // namespace zul::accounts
