#pragma once
// A card order as a client sends it: six lines (CR LF, LF or CR between them) holding the
// account id, the card, the card holder, the amount in coins (a decimal number), the expiry
// and the card number.
#include <optional>
#include <string>

#include "common/Money.h"

namespace zul::accounts {

struct CreditOrder {
  std::string Id;
  std::string Card;
  std::string CardHolder;
  Money Amount = 0;
  std::string Expiry;
  std::string Number;
};

// The most coins one order may buy: far below where a balance could overflow.
constexpr Money MaxOrderAmount = Money(1000000) * OneCoin;

// Nothing when a line is missing, the amount is not a number above 0 and at most
// MaxOrderAmount, or a field is longer than its column (id, card and holder 50, expiry 10,
// number 19).
std::optional<CreditOrder> ParseCreditOrder(const std::string& text);

}  // namespace zul::accounts
