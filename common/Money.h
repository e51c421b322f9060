#pragma once
// Coins x 10,000, everywhere: memory, wire, registry and stores.
#include <cstdint>
#include <string>

namespace zul {

using Money = int64_t;
constexpr Money OneCoin = 10000;

// Coins in the general number format, exact: "12.5", "60", "-0.0001". Texts in logs, the
// order export and replies show money this way; a binary float would add digits.
inline std::string CoinText(Money m) {
  // The magnitude in unsigned arithmetic, so the most negative value has one too.
  const uint64_t magnitude = m < 0 ? uint64_t(0) - uint64_t(m) : uint64_t(m);
  std::string text = (m < 0 ? "-" : "") + std::to_string(magnitude / OneCoin);
  uint64_t fraction = magnitude % OneCoin;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction + OneCoin).substr(1);  // four, leading zeros kept
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.' + digits;
  }
  return text;
}

}  // namespace zul
