/*
 * Checks reading, editing and saving of ini files. Most tests parse text in memory, change it with
 * SetValue and compare Text byte for byte, because an edit may touch only the line it is meant
 * for. Those that save use a temporary folder and look at the file left there, its content and its
 * permission bits. Lookups by section and key return an optional, so a missing key can be told
 * from an empty value.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "settings/IniFile.h"

namespace zul {
using namespace zul::settings;
namespace {

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
// 0xFFFF is larger than 07777, so a failed stat can never equal an expected mode.
unsigned ModeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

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
  // The same key in another section is a separate setting: the first-one-wins rule holds within
  // [ServerType] and does not reach into [other].
  EXPECT_EQ(ini.Value("Other", "connections"), QString("3"));
  EXPECT_FALSE(ini.Value("ServerType", "hash comment").has_value());
  EXPECT_FALSE(ini.Value("missing", "connections").has_value());
  EXPECT_TRUE(ini.HasSection("OTHER"));
}

TEST(IniFile, EditingKeepsOtherLinesAndPlacesNewKeysInTheirSection) {
  IniFile ini;
  ini.Parse("; keep me\n[A]\nx=1\n\n[B]\ny=2\n");
  // Section a finds [A], and the header keeps the spelling it had.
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
  // A missing file is a result of its own, and the object can still be filled and saved
  // afterwards.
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
  // The raw bytes are not valid UTF-8, so decoding and encoding the whole file again would alter
  // them. The last line has no line end.
  ini.Parse("[A]\r\nraw=\xFF\xFE\x80\r\n; \xE9t\xE9\r\nedited=0 ; \xFF\r\nlast=1");
  EXPECT_EQ(ini.Value("A", "last"), "1");
  ini.SetValue("A", "last", QString::fromUtf8("caf\xC3\xA9"));
  ini.SetValue("A", "edited", "1");
  ini.SetValue("B", "new", "2");
  // The line last= gains the \r\n it lacked, since a section now follows it, and the new lines
  // take the file's \r\n as well. The \xFF in the remark behind edited survives although its line
  // was changed.
  EXPECT_EQ(ini.Text(), QByteArray("[A]\r\nraw=\xFF\xFE\x80\r\n; \xE9t\xE9\r\nedited=1 ; \xFF\r\n"
                                   "last=caf\xC3\xA9\r\n\r\n[B]\r\nnew=2\r\n"));
}

TEST(IniFile, RemarksEndALineAnywhereOutsideQuotes) {
  IniFile ini;
  ini.Parse("[ServerType]   ; the server type\n"
            "product_type=package      ; service | premium | package | idc | custom\n"
            "Caption=\"Room; #1\"  # quoted, so both stay\n"
            "Name=a#b\n"
            "User=                     ; empty\n"
            "  ; indented remark\n");
  EXPECT_TRUE(ini.HasSection("ServerType"));
  EXPECT_EQ(ini.Value("ServerType", "product_type"), QString("package"));
  EXPECT_EQ(ini.Value("ServerType", "Caption"), QString("Room; #1"));
  // No blank is needed before the mark: a#b is cut to a.
  EXPECT_EQ(ini.Value("ServerType", "Name"), QString("a"));
  // User is present with an empty value; a missing key would give no value and fail here.
  EXPECT_EQ(ini.Value("ServerType", "User"), QString(""));
  // Lines count from 1, which leaves 0 free to mean that the key is not there.
  EXPECT_EQ(ini.LineOf("servertype", "USER"), 5);
  EXPECT_EQ(ini.LineOf("ServerType", "missing"), 0);
}

TEST(IniFile, EntriesNameEveryHeaderSettingAndStrayLineWithItsNumber) {
  IniFile ini;
  ini.Parse("; remark\r\nloose=1\r\n\r\n[A] ; a\r\nx = 1 ; one\r\njunk line\r\n");
  const std::vector<IniFile::Entry> e = ini.Entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].kind, IniFile::Entry::Kind::Setting);
  EXPECT_EQ(e[0].line, 2);
  EXPECT_TRUE(e[0].section.isEmpty());
  EXPECT_EQ(e[1].kind, IniFile::Entry::Kind::Header);
  EXPECT_EQ(e[1].section, "A");
  EXPECT_EQ(e[1].line, 4);
  EXPECT_EQ(e[2].key, "x");
  EXPECT_EQ(e[2].value, "1");
  EXPECT_EQ(e[3].kind, IniFile::Entry::Kind::Other);
  EXPECT_EQ(e[3].text, "junk line");
  EXPECT_EQ(e[3].line, 6);
}

TEST(IniFile, AnEditKeepsTheRemarkAndQuotesAValueThatWouldReadBackOtherwise) {
  IniFile ini;
  ini.Parse("[A]\nx=1   ; kept\n");
  ini.SetValue("A", "x", "2");
  // Written bare, a;b would read back as a, and the blanks around padded would be trimmed, so both
  // need quotes.
  ini.SetValue("A", "y", "a;b");
  ini.SetValue("A", "z", " padded ");
  EXPECT_EQ(ini.Text(), QByteArray("[A]\nx=2   ; kept\ny=\"a;b\"\nz=\" padded \"\n"));
  IniFile again;
  again.Parse(ini.Text());
  EXPECT_EQ(again.Value("A", "y"), QString("a;b"));
  EXPECT_EQ(again.Value("A", "z"), QString(" padded "));
}

TEST(IniFile, ANewFileIsTheOwnersAloneAndAnOldOneKeepsItsMode) {
  QTemporaryDir dir;
  IniFile ini;
  ini.SetValue("A", "x", "1");
  const QString fresh = dir.filePath("new.ini");
  ASSERT_TRUE(ini.Save(fresh));
  EXPECT_EQ(ModeOf(fresh), 0600);
  const QString shared = dir.filePath("shared.ini");
  ASSERT_TRUE(ini.Save(shared));
  ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0640), 0);
  ASSERT_TRUE(ini.Save(shared));
  // The second save must carry over the 0640 set by hand and not fall back to the 0600 of a new
  // file.
  EXPECT_EQ(ModeOf(shared), 0640);
}

}  // namespace
}  // namespace zul
