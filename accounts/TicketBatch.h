#pragma once
// Refill ticket codes and the operator's batch of codes not yet approved. A code is 16
// single-byte characters: the date (year, month, day characters), three random capital
// letters, the buyer's 5-character company code, two random capital letters and the amount
// in coins as three digits.
#include <QDate>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zul::accounts {

// A number from 0 to bound - 1, drawn uniformly.
using RandomBelow = std::function<uint32_t(uint32_t bound)>;
// libsodium's generator: unpredictable, so printed codes cannot be guessed from others.
uint32_t SystemRandomBelow(uint32_t bound);

// The three date characters: year 65 + (year mod 100), month 97 + month, day 97 + day for
// the 1st to the 19th and 45 + day from the 20th.
std::string TicketDateCharacters(const QDate& date);

// The amount a code is worth: its last three characters as digits; nothing otherwise.
std::optional<int> TicketAmount(const std::string& code);

// The temporary tickets, kept in ascending order without regard to case; repeated codes stay.
class TicketBatch {
 public:
  explicit TicketBatch(RandomBelow random = SystemRandomBelow) : random_(std::move(random)) {}

  static constexpr int MaxCopies = 10000;

  struct Generated {
    int Duplicates = 0;  // codes the list already held when they were added
    int Count = 0;       // codes in the list afterwards
  };
  // `copies` codes for `buyer` (exactly 5 characters) and `amount` (three digits) on `date`.
  // The caller checks the inputs (see the window); this only builds and adds.
  Generated Generate(int copies, const std::string& buyer, const std::string& amount,
                     const QDate& date);
  std::string MakeCode(const std::string& dateCharacters, const std::string& buyer,
                       const std::string& amount);

  // Replaces the list with these lines (blank ones dropped), sorted.
  void Replace(const std::vector<std::string>& lines);
  void Clear() { codes_.clear(); }
  const std::vector<std::string>& Codes() const { return codes_; }

 private:
  void Insert(std::string code);
  std::string RandomLetters(int n);

  RandomBelow random_;
  std::vector<std::string> codes_;
};

}  // namespace zul::accounts
