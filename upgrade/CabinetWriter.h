#pragma once
// The settings for making cabinets: sizes, name templates and compression. No operation of
// the server makes a cabinet (libmspack has no cabinet compressor), so the writer keeps its
// settings, derives the library's compression code and names the cabinets of a set.
#include <QString>
#include <cstdint>

namespace zul::upgrade {

enum class CabCompression { None, MsZip, Lzx };

class CabinetWriter {
 public:
  static constexpr int MinLzxLevel = 15;
  static constexpr int MaxLzxLevel = 21;
  // The code a compression outside the table gets; the library refuses it.
  static constexpr uint16_t UnknownCompressionCode = 15;

  uint32_t CabinetSizeThreshold = 0;
  uint32_t CabinetFileCountThreshold = 0;
  uint32_t FolderSizeThreshold = 0;
  uint32_t FolderFileCountThreshold = 0;
  uint32_t ReservePerCabinetSize = 0;
  uint32_t ReservePerFolderSize = 0;
  uint32_t ReservePerDataSize = 0;
  uint16_t SetID = 0;
  QString CabinetNameTemplate;  // "*" stands for the cabinet number
  QString CabinetPathTemplate;
  QString DiskLabelTemplate;
  // The cabinet being made: the default name and folder come from it.
  QString CabinetFileName;

  CabCompression CompressionType() const { return type_; }
  void SetCompressionType(CabCompression t);
  int CompressionLzxLevel() const { return lzxLevel_; }
  // Outside 15..21 is kept as given and derives the code the library refuses.
  void SetCompressionLzxLevel(int level);
  uint16_t CompressionCode() const { return code_; }

  // Naming of cabinet n of a set.
  QString CabinetName(int n) const;
  QString CabinetPath(int n) const;  // ends in "/"
  QString DiskLabel(int n) const;

  static uint16_t CodeFor(CabCompression t, int lzxLevel);

 private:
  CabCompression type_ = CabCompression::Lzx;
  int lzxLevel_ = MaxLzxLevel;
  uint16_t code_ = CodeFor(CabCompression::Lzx, MaxLzxLevel);
};

}  // namespace zul::upgrade
