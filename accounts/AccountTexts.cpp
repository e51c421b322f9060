/*
 * Converts the account table's text and money columns to working values and back. Friend lists are
 * split into lines, edited as a vector and joined again, so an edit also turns every line break
 * into CR LF. Pending requests are walked as length-prefixed records, and an append reads them
 * first to find a duplicate and count what is pending. Money is a whole count of ten-thousandths,
 * read exactly from plain decimal text and through double otherwise.
 */
#include "accounts/AccountTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/CaseFold.h"

namespace zul::accounts {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of("\r\n", i);
    if (j == std::string::npos) {
      lines.push_back(text.substr(i));
      break;
    }
    lines.push_back(text.substr(i, j - i));
    // CR LF counts as one break, so "a", CR LF, CR LF, "b" gives "a", an empty line and "b".
    i = (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ? j + 2 : j + 1;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

std::string FriendLineId(const std::string& line) { return line.substr(0, line.find(':')); }

std::string AppendFriendLine(const std::string& list, const std::string& entry) {
  std::vector<std::string> lines = SplitLines(list);
  const std::string id = FriendLineId(entry);
  auto same = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return SameNoCase(FriendLineId(l), id); });
  if (same != lines.end())
    *same = entry;
  else
    lines.push_back(entry);
  return JoinLines(lines);
}

std::string RewriteFriendList(const std::string& list, const std::string& entry,
                              const std::string* replacement) {
  std::vector<std::string> lines = SplitLines(list);
  // Being stable, the sort keeps lines that differ only in case in their stored order, so the
  // search below hits the earliest of them.
  std::stable_sort(lines.begin(), lines.end(), NoCaseLess{});
  auto at = std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return SameNoCase(l, entry); });
  if (at != lines.end()) {
    // Written after the sort, so the new line may sit out of order until the next call.
    if (replacement) *at = *replacement;
    else lines.erase(at);
  }
  return JoinLines(lines);
}

RequestKept AppendFriendRequest(std::string& requests, const std::string& requesterId, size_t share) {
  if (requesterId.size() > 255) return RequestKept::Refused;
  // Read up to any damage: a cut text still gets the new record behind it, as before.
  std::vector<RequestRecord> records;
  ReadFriendRequests(requests, records);
  size_t pending = 0;
  for (const RequestRecord& r : records) {
    // Records of another kind neither match the requester nor use up the share.
    if (r.Kind != 'A') continue;
    if (SameNoCase(r.Text, requesterId)) return RequestKept::Merged;
    ++pending;
  }
  if (pending >= share) return RequestKept::Full;
  requests += 'A';
  // For "Bob" the record is 'A', a byte of value 3, then the three letters.
  requests += static_cast<char>(static_cast<uint8_t>(requesterId.size()));
  requests += requesterId;
  return RequestKept::Added;
}

bool ReadFriendRequests(const std::string& requests, std::vector<RequestRecord>& records) {
  size_t at = 0;
  while (at < requests.size()) {
    if (at + 2 > requests.size()) return false;
    // Goes through uint8_t because char may be signed: a length of 200 would otherwise turn
    // negative and then into a huge size_t.
    const size_t n = static_cast<uint8_t>(requests[at + 1]);
    if (at + 2 + n > requests.size()) return false;
    records.push_back({requests[at], requests.substr(at + 2, n)});
    at += 2 + n;
  }
  return true;
}

QString MoneyToDecimal(Money value) {
  const bool negative = value < 0;
  // Work in unsigned so the most negative value has a magnitude too.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The sign is put in separately because a whole part of 0 cannot carry it: -5 becomes "-0.0005".
  return QStringLiteral("%1%2.%3")
      .arg(negative ? QStringLiteral("-") : QString())
      .arg(magnitude / 10000)
      .arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
}

namespace {
Money FromDouble(double coins) {
  const double counts = std::round(coins * 10000.0);
  // Written as a negation because NaN fails both comparisons; the bounds lie just inside the
  // 64-bit range, so the cast below is defined.
  if (!(counts > -9.2e18 && counts < 9.2e18)) return 0;  // NaN or out of range
  return static_cast<Money>(counts);
}

// Exact for plain decimals; anything else goes through double.
Money FromDecimalText(const QString& raw) {
  const QString s = raw.trimmed();
  if (s.isEmpty()) return 0;
  static const auto plain = [](const QString& t) {
    int dots = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
      const QChar c = t[i];
      if (c == QLatin1Char('.')) ++dots;
      else if (!(c.isDigit() || (i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+'))))) return false;
    }
    return dots <= 1;
  };
  // "1e3" is not plain because of its letter, so it takes the double path and gives 10000000.
  if (!plain(s) || s.size() > 30) return FromDouble(s.toDouble());
  const bool negative = s.startsWith(QLatin1Char('-'));
  const QString body = (negative || s.startsWith(QLatin1Char('+'))) ? s.mid(1) : s;
  const qsizetype dot = body.indexOf(QLatin1Char('.'));
  const QString whole = dot < 0 ? body : body.left(dot);
  QString frac = dot < 0 ? QString() : body.mid(dot + 1);
  // The fifth decimal alone decides, and the sign is applied later, so halves round away from
  // zero: "1.23456" gives 12346 and "-1.23456" gives -12346.
  bool roundUp = frac.size() > 4 && frac[4] >= QLatin1Char('5');
  // Padding gives the digits their weight: the "5" of "2.5" becomes 5000, for 25000 in all.
  frac = frac.left(4).leftJustified(4, QLatin1Char('0'));
  bool ok1 = true, ok2 = true;
  const qulonglong w = whole.isEmpty() ? 0 : whole.toULongLong(&ok1);
  const qulonglong f = frac.toULongLong(&ok2);
  if (!ok1 || !ok2) return FromDouble(s.toDouble());
  // A whole part that fits 64 bits may no longer fit once multiplied by 10000, hence 128 bits
  // until the range is checked.
  const unsigned __int128 magnitude = static_cast<unsigned __int128>(w) * 10000 + f + (roundUp ? 1 : 0);
  const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
  if (magnitude > limit) return 0;  // outside the money range
  return negative ? static_cast<Money>(0 - static_cast<uint64_t>(magnitude)) : static_cast<Money>(magnitude);
}
}  // namespace

Money MoneyFromColumn(const QVariant& value) {
  if (value.isNull()) return 0;
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toLongLong() * 10000;
    case QMetaType::Double:
    case QMetaType::Float:
      return FromDouble(value.toDouble());
    default:
      return FromDecimalText(value.toString());
  }
}

}  // namespace zul::accounts
