#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "settings/IniFile.h"

namespace zul {
using namespace zul::settings;
namespace {

TEST(IniFile, ReadsValuesWithoutRegardToCaseOfNames) {
  IniFile ini;
  ini.Parse("; leading comment\r\n"
            "[ServerType]\r\n"
            "  Product_Type =  package  \r\n"
            "Caption=\"  spaced title  \"\r\n"
            "list=a, b, c\r\n"
            "path=C:\\zul\\x\r\n"
            "# hash comment\r\n"
            "connections=1\r\n"
            "connections=2\r\n"
            "[other]\r\n"
            "connections=3\r\n");
  EXPECT_EQ(ini.Value("servertype", "PRODUCT_TYPE"), QString("package"));
  EXPECT_EQ(ini.Value("ServerType", "Caption"), QString("  spaced title  "));
  EXPECT_EQ(ini.Value("ServerType", "list"), QString("a, b, c"));  // no list syntax
  EXPECT_EQ(ini.Value("ServerType", "path"), QString("C:\\zul\\x"));  // no escapes
  EXPECT_EQ(ini.Value("ServerType", "connections"), QString("1"));  // first one wins
  EXPECT_EQ(ini.Value("Other", "connections"), QString("3"));
  EXPECT_FALSE(ini.Value("ServerType", "hash comment").has_value());
  EXPECT_FALSE(ini.Value("missing", "connections").has_value());
  EXPECT_TRUE(ini.HasSection("OTHER"));
}

TEST(IniFile, EditingKeepsOtherLinesAndPlacesNewKeysInTheirSection) {
  IniFile ini;
  ini.Parse("; keep me\n[A]\nx=1\n\n[B]\ny=2\n");
  ini.SetValue("a", "x", "10");   // replaced in place
  ini.SetValue("A", "z", "3");    // added at the end of [A], before the blank line
  ini.SetValue("C", "w", "4");    // new section at the end
  EXPECT_EQ(ini.Text(), QByteArray("; keep me\n[A]\nx=10\nz=3\n\n[B]\ny=2\n\n[C]\nw=4\n"));
}

TEST(IniFile, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("s.ini");
  IniFile ini;
  EXPECT_EQ(ini.Load(path), IniFile::LoadResult::Missing);
  ini.SetValue("S", "k", "v");
  ASSERT_TRUE(ini.Save(path));
  IniFile back;
  ASSERT_EQ(back.Load(path), IniFile::LoadResult::Loaded);
  EXPECT_EQ(back.Value("S", "k"), QString("v"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"s.ini"});

  // A folder that cannot exist: the parent is a file.
  QFile blocker(dir.filePath("plain"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(ini.Save(dir.filePath("plain/s.ini")));
}

TEST(IniFile, LinesNotEditedKeepTheirBytesAndTheFileItsLineEnds) {
  IniFile ini;
  ini.Parse("[A]\r\nraw=\xFF\xFE\x80\r\n; \xE9t\xE9\r\nlast=1");
  EXPECT_EQ(ini.Value("A", "last"), "1");
  ini.SetValue("A", "last", QString::fromUtf8("caf\xC3\xA9"));
  ini.SetValue("B", "new", "2");
  EXPECT_EQ(ini.Text(), QByteArray("[A]\r\nraw=\xFF\xFE\x80\r\n; \xE9t\xE9\r\nlast=caf\xC3\xA9\r\n\r\n"
                                   "[B]\r\nnew=2\r\n"));
}

}  // namespace
}  // namespace zul
