/*
 * Turns an order's text into checked fields, refusing the whole order at the first rule it breaks.
 */
#include "accounts/CreditOrder.h"

#include <QLocale>
#include <QString>
#include <QVariant>
#include <cmath>

#include "accounts/AccountTexts.h"

namespace zul::accounts {

namespace {

std::optional<Money> Amount(const std::string& line) {
  const QString text = QString::fromLatin1(line.c_str()).trimmed();
  bool ok = false;
  const double coins = QLocale::c().toDouble(text, &ok);
  // The limit is compared in coins: 1000000 passes, 1000000.5 does not.
  if (!ok || !std::isfinite(coins) || coins <= 0 || coins > double(MaxOrderAmount / OneCoin))
    return std::nullopt;
  // Exact for plain decimals ("12.5" is 125,000), to the nearest count otherwise.
  const Money amount = MoneyFromColumn(QVariant(text));
  // A tiny amount such as 0.00001 coins passes the test above but rounds to 0 counts.
  if (amount <= 0) return std::nullopt;
  return amount;
}

}  // namespace

std::optional<CreditOrder> ParseCreditOrder(const std::string& text) {
  const std::vector<std::string> lines = SplitLines(text);
  // Lines past the sixth are ignored.
  if (lines.size() < 6) return std::nullopt;
  CreditOrder o{lines[0], lines[1], lines[2], 0, lines[4], lines[5]};
  const auto amount = Amount(lines[3]);
  if (!amount) return std::nullopt;
  o.Amount = *amount;
  // Card, holder, expiry and number may be empty; the id may not.
  if (o.Id.empty() || o.Id.size() > 50 || o.Card.size() > 50 || o.CardHolder.size() > 50 ||
      o.Expiry.size() > 10 || o.Number.size() > 19)
    return std::nullopt;
  return o;
}

}  // namespace zul::accounts
