/*
 * Makes and checks password hash strings with libsodium. CheckPassword asks IsPasswordHash first
 * and only then verifies and asks HashNeedsRehash; a string IsPasswordHash rejects is compared as
 * a clear value instead.
 */
#include "accounts/PasswordHash.h"

#include <sodium.h>

#include <cstring>

namespace zul::accounts {

namespace {
// sodium_init gives 0 the first time and 1 when already done, so only a negative value is a
// failure; the result is kept for later calls.
bool Ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// libsodium wants NUL-terminated hash strings.
std::string Terminated(std::string_view s) { return std::string(s); }
}  // namespace

std::string HashPassword(std::string_view password) {
  if (!Ready()) return {};
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), PasswordHashOpsLimit,
                            PasswordHashMemLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return {};
  return std::string(out);
}

bool IsPasswordHash(std::string_view stored) {
  // crypto_pwhash_STRBYTES counts the closing NUL, so a string that long cannot be a hash.
  if (!Ready() || stored.size() >= crypto_pwhash_STRBYTES) return false;
  if (stored.substr(0, 10) != "$argon2id$" && stored.substr(0, 9) != "$argon2i$") return false;
  if (stored.find('\0') != std::string_view::npos) return false;
  // -1 means the string is not a hash libsodium can read.
  return crypto_pwhash_str_needs_rehash(Terminated(stored).c_str(), PasswordHashOpsLimit,
                                        PasswordHashMemLimit) != -1;
}

bool VerifyPasswordHash(std::string_view hash, std::string_view given) {
  if (!Ready()) return false;
  return crypto_pwhash_str_verify(Terminated(hash).c_str(), given.data(), given.size()) == 0;
}

bool HashNeedsRehash(std::string_view hash) {
  return crypto_pwhash_str_needs_rehash(Terminated(hash).c_str(), PasswordHashOpsLimit,
                                        PasswordHashMemLimit) != 0;
}

}  // namespace zul::accounts
