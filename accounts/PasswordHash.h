#pragma once
// Salted password hashes (argon2id strings) kept in place of clear passwords in both stores.
#include <string>
#include <string_view>

namespace zul::accounts {

// Limits of one hash: chosen so that one verification costs well under 10 ms here
// (bench_accounts measures it).
constexpr unsigned long long PasswordHashOpsLimit = 3;
constexpr size_t PasswordHashMemLimit = 8u << 20;

// The encoded hash string of `password`; empty only if hashing itself failed (out of memory).
std::string HashPassword(std::string_view password);

// True when `stored` is a hash string this library can check.
bool IsPasswordHash(std::string_view stored);

enum class PasswordCheck {
  Mismatch,
  Match,
  MatchNeedsRehash,  // right password, but stored in the clear or with other limits
};

// Checks `given` against a stored hash, or, for a value stored before hashing (an old file,
// a row an operator typed), against the clear value by `clearEquals`.
template <typename ClearEquals>
PasswordCheck CheckPassword(std::string_view stored, std::string_view given, ClearEquals clearEquals);

bool VerifyPasswordHash(std::string_view hash, std::string_view given);
bool HashNeedsRehash(std::string_view hash);

template <typename ClearEquals>
PasswordCheck CheckPassword(std::string_view stored, std::string_view given, ClearEquals clearEquals) {
  if (IsPasswordHash(stored)) {
    if (!VerifyPasswordHash(stored, given)) return PasswordCheck::Mismatch;
    return HashNeedsRehash(stored) ? PasswordCheck::MatchNeedsRehash : PasswordCheck::Match;
  }
  return clearEquals(stored, given) ? PasswordCheck::MatchNeedsRehash : PasswordCheck::Mismatch;
}

}  // namespace zul::accounts
