/*
 * Builds ticket codes from a date, a buyer code, random letters and an amount, and keeps them in a
 * list sorted without regard to case. Insertion and the duplicate search both depend on that
 * order, so whatever fills the list must leave it sorted.
 */
#include "accounts/TicketBatch.h"

#include <sodium.h>

#include <algorithm>

#include "common/CaseFold.h"

namespace zul::accounts {

uint32_t SystemRandomBelow(uint32_t bound) {
  // sodium_init may run on every call: once the library is set up it returns 1, which passes this
  // test.
  if (sodium_init() < 0) std::abort();  // no random source: no codes rather than guessable ones
  return randombytes_uniform(bound);
}

std::string TicketDateCharacters(const QDate& date) {
  const int day = date.day();
  std::string out;
  out += static_cast<char>(65 + date.year() % 100);
  out += static_cast<char>(97 + date.month());
  // Two ranges keep the result a letter: the 19th gives 116, 't', and the 20th gives 65, 'A'.
  out += static_cast<char>(day <= 19 ? 97 + day : 45 + day);
  return out;
}

std::optional<int> TicketAmount(const std::string& code) {
  if (code.size() < 3) return std::nullopt;
  int value = 0;
  for (size_t i = code.size() - 3; i < code.size(); ++i) {
    if (code[i] < '0' || code[i] > '9') return std::nullopt;
    value = value * 10 + (code[i] - '0');
  }
  return value;
}

std::string TicketBatch::RandomLetters(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>('A' + random_(26));
  return out;
}

std::string TicketBatch::MakeCode(const std::string& dateCharacters, const std::string& buyer,
                                  const std::string& amount) {
  // Drawn in code order: three letters, then two.
  std::string code = dateCharacters + RandomLetters(3);
  // Separate statements fix the order of the draws; operands of one + expression could be
  // evaluated in either order.
  code += buyer;
  code += RandomLetters(2);
  return code + amount;
}

void TicketBatch::Insert(std::string code) {
  // After any equal codes, so repeated ones keep the order they came in.
  const auto at = std::upper_bound(codes_.begin(), codes_.end(), code, NoCaseLess{});
  codes_.insert(at, std::move(code));
}

TicketBatch::Generated TicketBatch::Generate(int copies, const std::string& buyer,
                                             const std::string& amount, const QDate& date) {
  Generated g;
  const std::string dateCharacters = TicketDateCharacters(date);
  for (int i = 0; i < copies; ++i) {
    std::string code = MakeCode(dateCharacters, buyer, amount);
    // The search comes before Insert, or each code would find itself.
    if (std::binary_search(codes_.begin(), codes_.end(), code, NoCaseLess{})) ++g.Duplicates;
    Insert(std::move(code));
  }
  g.Count = static_cast<int>(codes_.size());
  return g;
}

void TicketBatch::Replace(const std::vector<std::string>& lines) {
  codes_.clear();
  for (const std::string& line : lines) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    const size_t last = line.find_last_not_of(" \t");
    codes_.push_back(line.substr(first, last - first + 1));
  }
  // A stable sort keeps codes differing only in case in their given order, as Insert does.
  std::stable_sort(codes_.begin(), codes_.end(), NoCaseLess{});
}

}  // namespace zul::accounts
