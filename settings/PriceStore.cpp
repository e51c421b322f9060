/*
 * Keeps prices as hexadecimal byte strings in one section of an INI file. Each operation loads the
 * file afresh, so the object holds no parsed state and sees changes made between calls. Writers
 * load, change and save the whole file, which preserves its other lines. Reading decodes the hex
 * back to bytes and then to Money, while Problems() checks the same values separately, because
 * ReadPrices() itself just skips one of the wrong size.
 */
#include "settings/PriceStore.h"

#include <cctype>
#include <optional>

#include "common/Bytes.h"
#include "settings/IniFile.h"
#include "settings/KnownSettings.h"

namespace zul::settings {

namespace {

const QString kSection = QString::fromLatin1(PriceStore::Section);

// Blanks between digits are allowed, so a value may be written byte by byte.
std::optional<QByteArray> ParseHex(const QString& text) {
  // "01 0A ff" gives three bytes, "123" is refused for its odd digit, and empty text gives an
  // empty array rather than nullopt. Each character is checked first because QByteArray::fromHex()
  // skips invalid ones without an error.
  QByteArray digits;
  for (QChar c : text) {
    if (c.isSpace()) continue;
    if (c.unicode() > 0x7F || !std::isxdigit(static_cast<unsigned char>(c.toLatin1())))
      return std::nullopt;
    digits += static_cast<char>(c.toLatin1());
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  return QByteArray::fromHex(digits);
}

// Opens the store for a change: a missing file is an empty store; one that exists but
// cannot be read must not be overwritten.
bool OpenForChange(const QString& path, IniFile& ini) {
  return ini.Load(path) != IniFile::LoadResult::Unreadable;
}

}  // namespace

// This must stay the exact inverse of BytesMoney(), since stored prices pass through both.
QByteArray PriceStore::MoneyBytes(Money m) {
  Bytes b;
  AppendI64(b, m);
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

Money PriceStore::BytesMoney(const QByteArray& eight) {
  // A shorter value reads as if zero-filled.
  uint8_t b[8] = {};
  // Bytes past the eighth are ignored.
  for (int i = 0; i < 8 && i < eight.size(); ++i) b[i] = static_cast<uint8_t>(eight[i]);
  return LoadI64(b);
}

bool PriceStore::WriteBinaryValue(const QString& name, const QByteArray& bytes) {
  IniFile ini;
  if (!OpenForChange(path_, ini)) return false;
  ini.SetValue(kSection, name, QString::fromLatin1(bytes.toHex()));
  return ini.Save(path_);
}

PriceStore::BinaryValue PriceStore::ReadBinaryValue(const QString& name) {
  IniFile ini;
  const auto loaded = ini.Load(path_);
  if (loaded == IniFile::LoadResult::Unreadable)
    throw ERegistryError("cannot read " + path_.toStdString());
  // Reading can write: when the section is missing, it is created and saved, and so is a missing
  // file. A failed save throws, like an unreadable file.
  if (!ini.HasSection(kSection)) {
    ini.AddSection(kSection);
    if (!ini.Save(path_))
      throw ERegistryError("cannot create [" + kSection.toStdString() + "] in " +
                           path_.toStdString());
    return BinaryValue{0, {}};
  }
  BinaryValue result;
  const auto text = ini.Value(kSection, name);
  // An absent key and a malformed one look the same to the caller; Problems() tells them apart.
  if (!text) return result;
  const auto bytes = ParseHex(*text);
  if (!bytes) return result;
  result.Size = static_cast<int>(bytes->size());
  result.Bytes = *bytes;
  return result;
}

bool PriceStore::ReadPrices(std::array<Money, 4>& prices, QStringList* refused) {
  for (size_t i = 0; i < PriceNames.size(); ++i) {
    BinaryValue v;
    try {
      v = ReadBinaryValue(QString::fromLatin1(PriceNames[i]));
    } catch (const ERegistryError&) {
      return false;
    }
    // Any other size leaves the caller's element as it was. If a later read fails, prices already
    // copied stay in the array even though the result is false.
    if (v.Size == 8) prices[i] = BytesMoney(v.Bytes);
  }
  // Read as nothing, a mistyped price would make the rooms free.
  if (refused) *refused += Problems();
  return true;
}

QStringList PriceStore::Problems() const {
  IniFile ini;
  // A missing file is no problem here: ini stays empty and every price counts as not set.
  const auto loaded = ini.Load(path_);
  if (loaded == IniFile::LoadResult::Unreadable) return {path_ + QStringLiteral(": cannot be read")};
  QStringList out;
  for (const char* name : PriceNames) {
    const QString key = QString::fromLatin1(name);
    const auto text = ini.Value(kSection, key);
    if (!text) continue;  // a price not set is 0
    const auto bytes = ParseHex(*text);
    if (!bytes || bytes->size() != 8)
      out.append(SettingProblem(
          path_, kSection, key, ini.LineOf(kSection, key),
          QStringLiteral("refused value \"%1\", must be 16 hexadecimal digits").arg(*text)));
  }
  return out;
}

QStringList PriceStore::Warnings() const {
  IniFile ini;
  // An unreadable file gives no warning here because Problems() reports it.
  if (ini.Load(path_) != IniFile::LoadResult::Loaded) return {};
  return UnreadableLines(ini, path_);
}

bool PriceStore::WritePrices(const std::array<Money, 4>& prices) {
  IniFile ini;
  if (!OpenForChange(path_, ini)) return false;
  // The prices are all set in memory before the single Save(), so a reader never finds a mix of
  // old and new ones.
  for (size_t i = 0; i < PriceNames.size(); ++i)
    ini.SetValue(kSection, QString::fromLatin1(PriceNames[i]),
                 QString::fromLatin1(MoneyBytes(prices[i]).toHex()));
  return ini.Save(path_);
}

}  // namespace zul::settings
