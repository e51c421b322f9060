#pragma once
// The price store: binary values under one key, kept in an INI file that stands in for the
// machine-wide registry. Section [Environment]; each value is its raw bytes written as
// hexadecimal text, so a price is 16 hex digits, the little-endian 64-bit money value.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <stdexcept>

#include "common/Money.h"

namespace zul::settings {

// The key could not be created.
class ERegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PriceStore {
 public:
  static constexpr const char* Section = "Environment";
  // Value names in the order of the server's Prices.
  static constexpr std::array<const char*, 4> PriceNames{"AChat", "AConference", "VChat",
                                                         "VConference"};

  explicit PriceStore(QString path) : path_(std::move(path)) {}
  const QString& Path() const { return path_; }
  // A store read again from another file (the settings named one).
  void SetPath(const QString& path) { path_ = path; }

  struct BinaryValue {
    int Size = -1;  // 0: the key was just created; -1: no such value, or not hexadecimal
    QByteArray Bytes;
  };

  // Writes name as the given bytes, creating the file and the key when missing. When the
  // store cannot be opened or written nothing is stored and nothing is reported (false).
  bool WriteBinaryValue(const QString& name, const QByteArray& bytes);
  // Missing file or key: the key is created and the result is size 0; failing to create it
  // throws ERegistryError. A missing value, or one that is not hexadecimal text, is size -1.
  BinaryValue ReadBinaryValue(const QString& name);

  // Takes each price whose stored value is exactly 8 bytes and keeps the others. A value that
  // is there but is not 16 hexadecimal digits is refused: its price is kept and its line of
  // Problems() goes to `refused` (start-up must not go past it unseen). False when the store
  // could not be created (every price kept).
  bool ReadPrices(std::array<Money, 4>& prices, QStringList* refused = nullptr);
  // What reading the prices would not take, one line each, without creating or changing
  // anything: an unreadable file, a price that is not 16 hexadecimal digits.
  QStringList Problems() const;
  // The lines that are not a price, a section or a remark, worded as zul-server.ini's: a
  // warning, since no price is taken from them.
  QStringList Warnings() const;

  // Writes all four in one replacement of the file.
  bool WritePrices(const std::array<Money, 4>& prices);

  static QByteArray MoneyBytes(Money m);
  static Money BytesMoney(const QByteArray& eight);

 private:
  QString path_;
};

}  // namespace zul::settings
