#pragma once
// The password check of one login, taken apart from its store so that its slow part (an
// argon2id verification, slow on purpose) can run on a worker thread while the server goes
// on: the store fills it (PrepareLogin), Run checks, the store finishes it (FinishLogin).
#include <string>

#include "accounts/PasswordHash.h"

namespace zul::accounts {

struct LoginCheck {
  std::string Id;
  std::string Given;    // the password as the store compares it
  std::string Stored;   // what the store holds: a hash, or a value stored in the clear
  bool ClearIgnoresCase = false;  // a clear value compares with a-z folded (the table's rule)

  // Run's results.
  PasswordCheck Result = PasswordCheck::Mismatch;
  std::string NewHash;  // the hash to keep instead of a clear or outdated stored value

  // Touches nothing but this object, so any thread may run it.
  void Run();
};

}  // namespace zul::accounts
