#include "server/OperatorInput.h"

#include <QLocale>
#include <QStringList>
#include <cmath>

#include "accounts/TicketBatch.h"
#include "settings/Latin1.h"

namespace zul::server {

namespace {
constexpr double MaxPrice = 1e9;
}  // namespace

std::optional<float> ParsePrice(const QString& typed) {
  const QString text = typed.trimmed();
  bool ok = false;
  double v = QLocale::system().toDouble(text, &ok);
  if (!ok) v = QLocale::c().toDouble(text, &ok);
  if (!ok || !std::isfinite(v) || std::fabs(v) > MaxPrice) return std::nullopt;
  return static_cast<float>(v);
}

QString PriceRefusal(const QString& text) {
  return QStringLiteral("'%1' is not a valid floating point value").arg(text.trimmed());
}

QString SystemMessageRefusal(const QString& memo) {
  if (!settings::IsLatin1(memo)) return QStringLiteral("Can not use characters outside Latin-1 in a system message");
  return {};
}

std::string SystemMessageBytes(const QString& memo) {
  if (memo.isEmpty()) return {};
  QString text;
  // Tabs become spaces: the server takes no control byte but the CR LF line ends.
  for (const QString& line : memo.split(u'\n'))
    text += QString(line).replace(u'\t', u' ') + QStringLiteral("\r\n");
  // The message's length travels in one byte; a cut through a line end drops its CR too,
  // since a lone CR is a control byte the server refuses.
  std::string bytes = settings::ToLatin1(text).substr(0, SystemMessageMaxLength);
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  return bytes;
}

QString TicketBatchRefusal(const QString& copiesText, const QString& company) {
  bool ok = false;
  const int copies = copiesText.trimmed().toInt(&ok);
  if (!ok) return QStringLiteral("'%1' is not a valid integer value").arg(copiesText);
  if (company.size() != 5) return QStringLiteral("CompanyCode Should be 5 characters");
  // Codes are single bytes in the files and on the wire.
  if (!settings::IsLatin1(company)) return QStringLiteral("Can not use characters outside Latin-1 in the company code");
  // Far more than a print run; what is past it would only stall the console.
  if (copies > accounts::TicketBatch::MaxCopies)
    return QStringLiteral("Copies should be at most %1").arg(accounts::TicketBatch::MaxCopies);
  return {};
}

}  // namespace zul::server
