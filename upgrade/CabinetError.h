#pragma once
// The one error the cabinet reader and writer raise: the library's operation code, the
// system's error code of the last failed file operation, and the message built from both.
#include <QString>
#include <cstdint>
#include <stdexcept>

namespace zul::upgrade {

class CabinetError : public std::runtime_error {
 public:
  // Decompressor (reader) codes, as the message table numbers them.
  enum ReaderCode : int32_t {
    NoError = 0,
    CabinetNotFound = 1,
    NotACabinet = 2,
    UnknownVersion = 3,
    CorruptCabinet = 4,
    OutOfMemory = 5,
    UnknownCompression = 6,
    DecompressFailed = 7,
    TargetWriteFailed = 8,
    ReserveMismatch = 9,
    WrongNextCabinet = 10,
    Aborted = 11,
  };

  CabinetError(bool compressor, bool errorFlag, int32_t code, int32_t systemCode,
               QString refusedName = {});

  bool Compressor() const { return compressor_; }
  bool ErrorFlag() const { return errorFlag_; }
  int32_t ErrorCode() const { return code_; }
  int32_t SystemErrorCode() const { return systemCode_; }
  // The stored name that was refused as unsafe, when that is why extraction stopped.
  const QString& RefusedName() const { return refusedName_; }
  QString Message() const { return QString::fromUtf8(what()); }

  // The library's text for a code, "FCI error" / "FDI error" past the table.
  static QString CompressorText(int32_t code);
  static QString DecompressorText(int32_t code);
  static QString BuildMessage(bool compressor, bool errorFlag, int32_t code, int32_t systemCode);

 private:
  bool compressor_;
  bool errorFlag_;
  int32_t code_;
  int32_t systemCode_;
  QString refusedName_;
};

}  // namespace zul::upgrade
