/*
 * Turns the numeric codes of a failed cabinet operation into text and an exception. The compressor
 * flag picks one of two tables, the code indexes it, and BuildMessage adds the hex codes and the
 * system's own text when there is a system error. The constructor hands that finished message to
 * std::runtime_error and keeps the raw values beside it, so a handler can branch on the codes
 * without parsing text.
 */
#include "upgrade/CabinetError.h"

#include <array>
#include <cstring>

namespace zul::upgrade {

namespace {

constexpr std::array<const char*, 9> kCompressorTexts{
    "No error",
    "Failure opening file to be stored in cabinet",
    "Failure reading file to be stored in cabinet",
    "Out of memory in FCI",
    "Could not create a temporary file",
    "Unknown compression type",
    "Could not create cabinet file",
    "Client requested abort",
    "Failure compressing data",
};

// The position in the table is the code, so the order must stay in step with
// CabinetError::ReaderCode.
constexpr std::array<const char*, 12> kDecompressorTexts{
    "No error",
    "Cabinet not found",
    "Cabinet file does not have the correct format",
    "Cabinet file has an unknown version number",
    "Cabinet file is corrupt",
    "Could not allocate enough memory",
    "Unknown compression type in a cabinet folder",
    "Failure decompressing data from a cabinet file",
    "Failure writing to target file",
    "Cabinets in a set do not have the same RESERVE sizes",
    "Cabinet returned on fdintNEXT_CABINET is incorrect",
    "FDI aborted",
};

// Keeps the low 16 bits and pads to four digits: 2 gives "0002", -1 gives "FFFF".
QString Hex4(int32_t code) {
  return QStringLiteral("%1").arg(static_cast<uint32_t>(code) & 0xFFFFu, 4, 16, QLatin1Char('0'))
      .toUpper();
}

QString SystemText(int32_t code) {
  char buf[256];
  // The GNU form returns the text, which may or may not be buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return QString::fromLocal8Bit(text);
}

}  // namespace

QString CabinetError::CompressorText(int32_t code) {
  if (code >= 0 && code < static_cast<int32_t>(kCompressorTexts.size()))
    return QString::fromLatin1(kCompressorTexts[code]);
  return QStringLiteral("FCI error");
}

QString CabinetError::DecompressorText(int32_t code) {
  if (code >= 0 && code < static_cast<int32_t>(kDecompressorTexts.size()))
    return QString::fromLatin1(kDecompressorTexts[code]);
  return QStringLiteral("FDI error");
}

QString CabinetError::BuildMessage(bool compressor, bool errorFlag, int32_t code,
                                   int32_t systemCode) {
  if (!errorFlag) return compressor ? QStringLiteral("FCI error") : QStringLiteral("FDI error");
  // Reader code 1 with system code 2 gives "Cabinet not found [0x0001]", a full stop and line
  // break, then the system's text and "[0x0002].". With system code 0 the message ends at the
  // first bracket.
  QString m = (compressor ? CompressorText(code) : DecompressorText(code)) +
              QStringLiteral(" [0x") + Hex4(code) + QStringLiteral("]");
  if (systemCode != 0)
    m += QStringLiteral(".\r\n") + SystemText(systemCode) + QStringLiteral(" [0x") +
         Hex4(systemCode) + QStringLiteral("].");
  return m;
}

CabinetError::CabinetError(bool compressor, bool errorFlag, int32_t code, int32_t systemCode,
                           QString refusedName)
    : std::runtime_error(BuildMessage(compressor, errorFlag, code, systemCode).toStdString()),
      compressor_(compressor),
      errorFlag_(errorFlag),
      code_(code),
      systemCode_(systemCode),
      refusedName_(std::move(refusedName)) {}

}  // namespace zul::upgrade
