/*
 * Derives the compression code and the numbered names for a set of cabinets from plain settings.
 * Both compression setters recompute the code from the type and level together, so they can be
 * called in either order. The naming methods read the public templates at each call and fall back
 * to CabinetFileName or a fixed label.
 */
#include "upgrade/CabinetWriter.h"

#include <QFileInfo>

namespace zul::upgrade {

uint16_t CabinetWriter::CodeFor(CabCompression t, int lzxLevel) {
  switch (t) {
    case CabCompression::None: return 0;
    case CabCompression::MsZip: return 1;
    case CabCompression::Lzx:
      if (lzxLevel < MinLzxLevel || lzxLevel > MaxLzxLevel) return UnknownCompressionCode;
      // The level goes in the high byte and 3 in the low byte: level 21 gives 21 * 256 + 3 = 5379.
      return static_cast<uint16_t>(lzxLevel * 256 + 3);
  }
  return UnknownCompressionCode;
}

void CabinetWriter::SetCompressionType(CabCompression t) {
  type_ = t;
  code_ = CodeFor(type_, lzxLevel_);
}

void CabinetWriter::SetCompressionLzxLevel(int level) {
  lzxLevel_ = level;
  code_ = CodeFor(type_, lzxLevel_);
}

namespace {

QString Numbered(QString text, int n) { return text.replace(u'*', QString::number(n)); }

}  // namespace

QString CabinetWriter::CabinetName(int n) const {
  QString name = CabinetNameTemplate;
  if (name.isEmpty()) {
    name = QFileInfo(CabinetFileName).fileName();
    // The number goes before the last dot: "set.cab" becomes "set*.cab" and, for cabinet 2,
    // "set2.cab".
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
      name += u'*';
    else
      name.insert(dot, u'*');
  }
  return Numbered(name, n);
}

QString CabinetWriter::CabinetPath(int n) const {
  QString path = CabinetPathTemplate;
  if (path.isEmpty() && !CabinetFileName.isEmpty()) path = QFileInfo(CabinetFileName).path();
  path = Numbered(path, n);
  if (!path.endsWith(u'/')) path += u'/';
  return path;
}

QString CabinetWriter::DiskLabel(int n) const {
  return Numbered(DiskLabelTemplate.isEmpty() ? QStringLiteral("Disk*") : DiskLabelTemplate, n);
}

}  // namespace zul::upgrade
