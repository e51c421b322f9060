/*
 * Turns the body of a version file into one verdict, giving None for anything it cannot read.
 */
#include "upgrade/VersionFile.h"

#include <QRegularExpression>
#include <QStringList>
#include <optional>

namespace zul::upgrade {

namespace {

std::optional<int32_t> Int32(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

VersionVerdict ParseVersionFile(const QByteArray& body, const QString& ownVersion) {
  if (body.size() >= VersionFileLimit) return VersionVerdict::None;
  // CR LF comes first so that it counts as one line end; otherwise it would add an empty line and
  // shift the line numbers.
  static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
  QStringList lines = QString::fromLatin1(body).split(lineEnd);
  // A line end closes its line; it does not open another.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  if (lines.size() < 4 || lines[0] != QStringLiteral("arx")) return VersionVerdict::None;
  if (lines[3].toLower() == QStringLiteral("stop")) return VersionVerdict::NetworkStop;
  const auto newest = Int32(lines[2]);
  const auto own = Int32(ownVersion);
  if (!newest || !own) return VersionVerdict::None;
  return *newest > *own ? VersionVerdict::Newer : VersionVerdict::Current;
}

}  // namespace zul::upgrade
