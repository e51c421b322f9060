/*
 * Checks the price store, an INI file whose [Environment] section holds four prices as hexadecimal
 * bytes, against real files in a temporary directory. The tests write raw bytes, go through the
 * store and read the bytes back, so both the values and the exact file text are held fixed. A
 * stored value that is not eight bytes leaves the caller's price alone and is reported, whereas a
 * location that cannot be used makes the calls fail.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "settings/PriceStore.h"
#include "settings/IniFile.h"
#include "settings/KnownSettings.h"

namespace zul {
using namespace zul::settings;
namespace {

// A file that cannot be opened reads as empty, so a comparison with expected text fails in the
// test itself.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs it; a failure leaves only this helper, not the calling
// test. The QFile closes on return, so the bytes are on file before a store opens it.
void WriteAll(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

TEST(PriceStore, MissingFileIsCreatedWithEmptyKeyThenValuesAreMissing) {
  QTemporaryDir dir;
  const QString path = dir.filePath("registry.ini");
  PriceStore store(path);

  // Reading has a side effect: it creates the file and its section, and answers size 0 that one
  // time.
  auto first = store.ReadBinaryValue("AChat");
  EXPECT_EQ(first.Size, 0);
  EXPECT_TRUE(first.Bytes.isEmpty());
  ASSERT_TRUE(QFile::exists(path));
  IniFile ini;
  ASSERT_EQ(ini.Load(path), IniFile::LoadResult::Loaded);
  EXPECT_TRUE(ini.HasSection("Environment"));

  auto second = store.ReadBinaryValue("AChat");  // the key exists now; the value does not
  EXPECT_EQ(second.Size, -1);
  EXPECT_TRUE(second.Bytes.isEmpty());
}

TEST(PriceStore, FirstStartRunsWithZeroPrices) {
  QTemporaryDir dir;
  PriceStore store(dir.filePath("registry.ini"));
  std::array<Money, 4> prices{};
  // No file yet is an ordinary first start, so the result is true and not a failure.
  EXPECT_TRUE(store.ReadPrices(prices));
  EXPECT_EQ(prices, (std::array<Money, 4>{0, 0, 0, 0}));
}

TEST(PriceStore, ValuesAreLittleEndianHexOfTheMoneyCount) {
  QTemporaryDir dir;
  const QString path = dir.filePath("registry.ini");
  PriceStore store(path);
  // 1 coin, 2.5 coins, -1 (all bits), the largest count.
  const std::array<Money, 4> prices{10000, 25000, -1, INT64_MAX};
  // The least significant byte comes first: 10000 is 0x2710 and is stored as 10 27, 25000 is
  // 0x61a8 and is stored as a8 61. The array order is AChat, AConference, VChat, VConference.
  ASSERT_TRUE(store.WritePrices(prices));
  EXPECT_EQ(ReadAll(path), QByteArray("[Environment]\n"
                                      "AChat=1027000000000000\n"
                                      "AConference=a861000000000000\n"
                                      "VChat=ffffffffffffffff\n"
                                      "VConference=ffffffffffffff7f\n"));
  std::array<Money, 4> back{};
  ASSERT_TRUE(store.ReadPrices(back));
  EXPECT_EQ(back, prices);
  // Writing must leave no helper file beside the store.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"registry.ini"});
}

TEST(PriceStore, OnlyEightByteValuesAreTaken) {
  QTemporaryDir dir;
  const QString path = dir.filePath("registry.ini");
  WriteAll(path,
           "[Environment]\r\n"
           "AChat=10270000\r\n"                 // 4 bytes: ignored
           "AConference=20 4e 00 00 00 00 00 00\r\n"  // 8 bytes written byte by byte
           "VChat=10270000000000000000\r\n"     // 10 bytes: ignored
           "VConference=1027zz0000000000\r\n");  // not hexadecimal: ignored
  PriceStore store(path);
  EXPECT_EQ(store.ReadBinaryValue("AChat").Size, 4);
  EXPECT_EQ(store.ReadBinaryValue("VChat").Size, 10);
  // Text that is not hexadecimal gives -1, the same size as an absent value; only the refusal list
  // tells the two apart.
  EXPECT_EQ(store.ReadBinaryValue("VConference").Size, -1);
  // The sevens show which entries were left alone; zeros could not be told from a price read as
  // zero. AConference is 0x4e20, so 20000 replaces its 7.
  std::array<Money, 4> prices{7, 7, 7, 7};
  QStringList refused;
  // True means the store could be read, not that each price was taken.
  ASSERT_TRUE(store.ReadPrices(prices, &refused));
  EXPECT_EQ(prices, (std::array<Money, 4>{7, 20000, 7, 7}));
  // Each is refused by name and line, so start-up cannot run them as free rooms unseen; the
  // check names the same ones without touching the file.
  const auto refusal = [&](const char* key, const char* value, int line) {
    return QStringLiteral("%1: [Environment] %2: refused value \"%3\", must be 16 hexadecimal "
                          "digits (line %4)").arg(path, key, value).arg(line);
  };
  const QStringList expected{refusal("AChat", "10270000", 2),
                             refusal("VChat", "10270000000000000000", 4),
                             refusal("VConference", "1027zz0000000000", 5)};
  EXPECT_EQ(refused, expected);
  const QByteArray before = ReadAll(path);
  EXPECT_EQ(store.Problems(), expected);
  EXPECT_EQ(ReadAll(path), before);
  // An absent file is no problem, and asking must not create it as a read would.
  EXPECT_EQ(PriceStore(dir.filePath("absent.ini")).Problems(), QStringList());
  EXPECT_FALSE(QFile::exists(dir.filePath("absent.ini")));
}

// Garbage in the store is told line by line, in the words zul-server.ini's garbage gets, and
// refuses nothing: no price is read from it.
TEST(PriceStore, LinesThatAreNotPricesAreWarnedAboutAsInTheSettingsFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("registry.ini");
  // The length 13 counts three raw bytes, the eight of " garbage" and the line end.
  const QByteArray text = QByteArray("\x01\x02\xfe garbage\r\n", 13) +
                          "; a remark\r\n[Environment]\r\nVChat=1027000000000000\r\nVChat 1027\r\n";
  WriteAll(path, text);
  PriceStore store(path);
  IniFile ini;
  ini.Parse(text);
  const QStringList warned = store.Warnings();
  // The filter keeps only the messages about unreadable lines, so anything else that check says
  // about this text does not count.
  EXPECT_EQ(warned, UnknownSettings(ini, path).filter("is not a setting, a section or a remark"));
  ASSERT_EQ(warned.size(), 2);
  EXPECT_TRUE(warned[0].endsWith(" garbage\" is not a setting, a section or a remark (line 1)"))
      << warned[0].toStdString();
  EXPECT_EQ(warned[1], path + ": \"VChat 1027\" is not a setting, a section or a remark (line 5)");
  std::array<Money, 4> prices{};
  QStringList refused;
  ASSERT_TRUE(store.ReadPrices(prices, &refused));
  EXPECT_TRUE(refused.isEmpty());
  // Index 2 is VChat, whose good line still counts although an unreadable line follows it.
  EXPECT_EQ(prices[2], 10000);
  // A store of nothing but garbage gets its section appended, and is still warned about.
  WriteAll(path, "\x7f\x7f\x7f\n");
  ASSERT_TRUE(store.ReadPrices(prices, &refused));
  EXPECT_EQ(store.Warnings(), QStringList{path + ": \"\x7f\x7f\x7f\" is not a setting, a section or a remark (line 1)"});
  EXPECT_TRUE(PriceStore(dir.filePath("absent.ini")).Warnings().isEmpty());
}

TEST(PriceStore, AStoreWithoutItsSectionGetsItAndKeepsEveryOtherByte) {
  QTemporaryDir dir;
  const QString path = dir.filePath("registry.ini");
  // These bytes are not valid UTF-8, so decoding and encoding the file again would change them.
  const QByteArray before("; caf\xE9 \xFF\xFE\r\n[Other]\r\nname=\xFF\r\n");
  WriteAll(path, before);
  PriceStore store(path);
  std::array<Money, 4> prices{};
  QStringList refused;
  ASSERT_TRUE(store.ReadPrices(prices, &refused));
  EXPECT_TRUE(refused.isEmpty());
  // The section is added after a blank line and with CRLF, the line ending the file already uses.
  EXPECT_EQ(ReadAll(path), before + "\r\n[Environment]\r\n");
}

TEST(PriceStore, WriteKeepsTheRestOfTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("registry.ini");
  WriteAll(path, "; prices\n[Other]\nx=1\n[Environment]\nVChat=0100000000000000\nNote=keep\n");
  PriceStore store(path);
  // Two bytes are fine at this level; the eight-byte rule belongs to ReadPrices. The new key goes
  // to the end of its section, after Note.
  ASSERT_TRUE(store.WriteBinaryValue("AChat", QByteArray::fromHex("0a0b")));
  auto v = store.ReadBinaryValue("AChat");
  EXPECT_EQ(v.Size, 2);
  EXPECT_EQ(v.Bytes, QByteArray::fromHex("0a0b"));
  EXPECT_EQ(ReadAll(path),
            QByteArray("; prices\n[Other]\nx=1\n[Environment]\nVChat=0100000000000000\n"
                       "Note=keep\nAChat=0a0b\n"));
}

TEST(PriceStore, UnusableLocationStoresNothingAndKeepsPrices) {
  QTemporaryDir dir;
  WriteAll(dir.filePath("plain"), "x");
  PriceStore store(dir.filePath("plain/registry.ini"));  // parent is a file
  EXPECT_FALSE(store.WriteBinaryValue("AChat", PriceStore::MoneyBytes(5)));
  EXPECT_FALSE(store.WritePrices({1, 2, 3, 4}));
  // The single read throws where ReadPrices returns false; a caller of ReadPrices keeps the prices
  // it had.
  EXPECT_THROW(store.ReadBinaryValue("AChat"), ERegistryError);
  std::array<Money, 4> prices{9, 8, 7, 6};
  EXPECT_FALSE(store.ReadPrices(prices));
  EXPECT_EQ(prices, (std::array<Money, 4>{9, 8, 7, 6}));
}

}  // namespace
}  // namespace zul
