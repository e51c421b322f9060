// The error's message, exactly as the library's tables word it, and the writer's settings.
#include <gtest/gtest.h>

#include <cerrno>

#include "upgrade/CabinetError.h"
#include "upgrade/CabinetWriter.h"

using namespace zul::upgrade;

TEST(CabinetErrorTest, MessagesFollowTheTables) {
  struct Case {
    bool compressor, flag;
    int32_t code, system;
    const char* message;
  };
  // The first column selects the FCI or the FDI table. The code follows in four hex digits, so 11
  // reads [0x000B]. A code without a text of its own, such as 12 for FDI, falls back to the
  // general wording. With the flag off, the code is left out even when it is set.
  const Case cases[] = {
      {false, true, 4, 0, "Cabinet file is corrupt [0x0004]"},
      {false, true, 11, 0, "FDI aborted [0x000B]"},
      {false, true, 10, 0, "Cabinet returned on fdintNEXT_CABINET is incorrect [0x000A]"},
      {false, true, 12, 0, "FDI error [0x000C]"},
      {false, false, 4, 2, "FDI error"},
      {true, true, 5, 0, "Unknown compression type [0x0005]"},
      {true, true, 7, 0, "Client requested abort [0x0007]"},
      {true, true, 9, 0, "FCI error [0x0009]"},
      {true, false, 1, 0, "FCI error"},
  };
  for (const Case& c : cases) {
    const CabinetError e(c.compressor, c.flag, c.code, c.system);
    EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
  }
  EXPECT_EQ(CabinetError::DecompressorText(8), "Failure writing to target file");
  EXPECT_EQ(CabinetError::CompressorText(4), "Could not create a temporary file");
}

TEST(CabinetErrorTest, SystemTextFollowsWhenAFileFailed) {
  const CabinetError e(false, true, 8, ENOSPC, {});
  // The first part ends with a full stop and a line break, followed by the system's text and
  // number. ENOSPC is 28 on Linux, hence 0x001C.
  EXPECT_EQ(e.Message(), QStringLiteral("Failure writing to target file [0x0008].\r\n") +
                             QString::fromLocal8Bit(strerror(ENOSPC)) +
                             QStringLiteral(" [0x001C]."));
}

TEST(CabinetWriterTest, CompressionCodeFollowsTypeAndLevel) {
  CabinetWriter w;
  EXPECT_EQ(w.CompressionType(), CabCompression::Lzx);
  EXPECT_EQ(w.CompressionLzxLevel(), 21);
  // For Lzx the level sits in the high byte and 3 in the low one: 21 * 256 + 3 = 5379.
  EXPECT_EQ(w.CompressionCode(), 21 * 256 + 3);
  w.SetCompressionLzxLevel(15);
  EXPECT_EQ(w.CompressionCode(), 15 * 256 + 3);
  w.SetCompressionType(CabCompression::MsZip);
  // The level is still 15 but plays no part outside Lzx.
  EXPECT_EQ(w.CompressionCode(), 1);
  w.SetCompressionType(CabCompression::None);
  EXPECT_EQ(w.CompressionCode(), 0);
  w.SetCompressionType(CabCompression::Lzx);
  // Levels 15 and 21 give a code, while 22 is stored without complaint and shows only in the
  // result.
  w.SetCompressionLzxLevel(22);
  EXPECT_EQ(w.CompressionCode(), CabinetWriter::UnknownCompressionCode);
}

TEST(CabinetWriterTest, NamesOfTheCabinetsOfASet) {
  CabinetWriter w;
  w.CabinetFileName = "/srv/out/setup.cab";
  // The number goes in front of the extension, or at the end when there is none, as with setup4
  // below.
  EXPECT_EQ(w.CabinetName(2), "setup2.cab");
  EXPECT_EQ(w.CabinetPath(2), "/srv/out/");
  EXPECT_EQ(w.DiskLabel(3), "Disk3");
  w.CabinetFileName = "/srv/out/setup";
  EXPECT_EQ(w.CabinetName(4), "setup4");
  // Once set, the templates replace the names derived from CabinetFileName. Each asterisk becomes
  // the number, and the path gains a closing slash.
  w.CabinetNameTemplate = "part*-of-*.cab";
  w.CabinetPathTemplate = "/media/disk*";
  w.DiskLabelTemplate = "Volume *";
  EXPECT_EQ(w.CabinetName(7), "part7-of-7.cab");
  EXPECT_EQ(w.CabinetPath(7), "/media/disk7/");
  EXPECT_EQ(w.DiskLabel(7), "Volume 7");
}
