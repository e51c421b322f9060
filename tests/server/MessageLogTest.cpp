/*
 * Holds MessageLog to its three outputs: the livelog.txt file in the folder it is given, the line
 * list behind Lines(), and the lineAdded signal with an optional echo. AddLog feeds file and view,
 * ViewLine the view alone, AppendRaw the file alone, and the tests compare the results byte for
 * byte. Each log gets its own temporary folder, so no test sees another's lines. The file is read
 * back while the log is still alive, so a write must be visible on disk as soon as the call
 * returns.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <cstdio>

#include "server/MessageLog.h"
#include "server/OutputEcho.h"

namespace zul {
using namespace zul::server;
namespace {

// An unopenable file reads as "<missing>", so a file that was never created cannot pass for an
// empty one.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

TEST(MessageLog, LivelogIsEmptiedAtStart) {
  QTemporaryDir dir;
  const QString path = dir.filePath("livelog.txt");
  {
    // The block ends the QFile's life, which flushes and closes it, so the old text is on disk
    // before the log opens the same path.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("yesterday's lines\r\n");
  }
  MessageLog log(dir.path());
  EXPECT_TRUE(log.HasFile());
  EXPECT_EQ(ReadAll(path), QByteArray());
}

TEST(MessageLog, AddLogWritesRawBytesWithCrLfAndViewLineDoesNot) {
  QTemporaryDir dir;
  MessageLog log(dir.path());
  QStringList seen;
  // Connected without a receiver object, the lambda runs inside the emitting call, so `seen` is
  // complete once AddLog or ViewLine returns.
  QObject::connect(&log, &MessageLog::lineAdded, [&](const QString& l) { seen << l; });

  log.AddLog("first");
  log.ViewLine("view only");
  log.AddLog(QString::fromLatin1("caf\xE9"));  // single-byte text stays one byte
  log.AddLog("");

  EXPECT_EQ(ReadAll(dir.filePath("livelog.txt")), QByteArray("first\r\ncaf\xE9\r\n\r\n"));
  const QStringList want{"first", "view only", QString::fromLatin1("caf\xE9"), ""};
  EXPECT_EQ(log.Lines(), want);
  EXPECT_EQ(seen, want);
}

TEST(MessageLog, AppendRawGoesToTheFileOnlyAndUnchanged) {
  QTemporaryDir dir;
  MessageLog log(dir.path());
  log.ViewLine("No Empty Room : ");
  // The length is given because the text holds a NUL: 13 characters, CR, LF, NUL and x make 17.
  // Without it the array would end at the NUL.
  log.AppendRaw(QByteArray("No Empty Room\r\n\0x", 17));
  EXPECT_EQ(log.Lines(), QStringList{"No Empty Room : "});
  EXPECT_EQ(ReadAll(dir.filePath("livelog.txt")), QByteArray("No Empty Room\r\n\0x", 17));
  MessageLog fileless(dir.filePath("no/such/folder"));
  fileless.AppendRaw("dropped");  // no file: nothing to do, no failure
  EXPECT_TRUE(fileless.Lines().isEmpty());
}

TEST(MessageLog, TextWithLineBreaksIsSeveralViewLinesButOneFileEntry) {
  QTemporaryDir dir;
  MessageLog log(dir.path());
  log.AddLog("a\r\nb");
  // The extra parentheses keep the preprocessor from taking the comma in the braces as the start
  // of another macro argument.
  EXPECT_EQ(log.Lines(), (QStringList{"a", "b"}));
  EXPECT_EQ(ReadAll(dir.filePath("livelog.txt")), QByteArray("a\r\nb\r\n"));
}

TEST(MessageLog, WithoutFileLinesStillReachTheView) {
  QTemporaryDir dir;
  MessageLog log(dir.filePath("no/such/folder"));
  EXPECT_FALSE(log.HasFile());
  int emitted = 0;
  QObject::connect(&log, &MessageLog::lineAdded, [&](const QString&) { ++emitted; });
  log.AddLog("still shown");
  EXPECT_EQ(log.Lines(), QStringList{"still shown"});
  EXPECT_EQ(emitted, 1);
}

TEST(MessageLog, SaveLinesWritesTheViewIncludingViewOnlyLines) {
  QTemporaryDir dir;
  MessageLog log(dir.path());
  log.AddLog("one");
  log.ViewLine("two");
  const QString out = dir.filePath("saved.txt");
  ASSERT_TRUE(log.SaveLines(out));
  EXPECT_EQ(ReadAll(out), QByteArray("one\r\ntwo\r\n"));
  EXPECT_FALSE(log.SaveLines(dir.filePath("no/such/folder/x.txt")));
}

TEST(MessageLog, EchoPrintsEveryViewLineOncePerLine) {
  QTemporaryDir dir;
  MessageLog log(dir.path());
  log.AddLog("before echo");
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // The line logged earlier is expected in the output too, so setting an echo has to replay what
  // the view already holds.
  log.setEcho(std::make_unique<OutputEcho>(fileno(out)));
  log.AddLog("logged");
  log.ViewLine("shown\nsplit");
  // Once the echo is removed its output must be complete, and the next line must no longer reach
  // it.
  log.setEcho(nullptr);
  log.AddLog("after echo");

  // The echo wrote through the same descriptor and left the file position at the end; reading from
  // there would find nothing.
  std::rewind(out);
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  // A line the view took before the echo was set goes out first.
  EXPECT_EQ(std::string(buf, n), "before echo\nlogged\nshown\nsplit\n");
}

TEST(MessageLog, ViewKeepsTheLastLinesAndTheFileKeepsAll) {
  QTemporaryDir dir;
  MessageLog log(dir.path());
  // With 25 lines too many, 0 to 24 fall out of the view: its front is 25 and its back is the
  // limit plus 24.
  const qsizetype total = MessageLog::ViewLineLimit + 25;
  for (qsizetype i = 0; i < total; ++i) log.AddLog(QString::number(i));
  ASSERT_EQ(log.Lines().size(), MessageLog::ViewLineLimit);
  EXPECT_EQ(log.Lines().front(), QString::number(total - MessageLog::ViewLineLimit));
  EXPECT_EQ(log.Lines().back(), QString::number(total - 1));
  log.ViewLine("x\ny");  // a split text is bounded line by line
  EXPECT_EQ(log.Lines().size(), MessageLog::ViewLineLimit);
  EXPECT_EQ(log.Lines().back(), "y");
  const QByteArray file = ReadAll(dir.filePath("livelog.txt"));
  EXPECT_TRUE(file.startsWith("0\r\n1\r\n"));
  // The file is not trimmed with the view, and the two lines from ViewLine add nothing to it, so
  // the count is still one line break per AddLog.
  EXPECT_EQ(file.count('\n'), total);
}

TEST(MessageLog, StampIsShortDateColonLongTimeOfTheSystemLocaleWithoutTimeZone) {
  const QDateTime when(QDate(2024, 3, 7), QTime(9, 5, 4));
  const QLocale sys = QLocale::system();
  const QString stamp = MessageLog::Stamp(when);
  // The expected text is built from the machine's own locale, so the test does not depend on one
  // date format.
  EXPECT_EQ(stamp, sys.toString(when.date(), QLocale::ShortFormat) + ":" + MessageLog::TimeText(when.time()));
  const QString time = MessageLog::TimeText(when.time());
  EXPECT_TRUE(time.contains("05")) << time.toStdString();  // minutes
  EXPECT_TRUE(time.contains("04")) << time.toStdString();  // seconds
  // Qt's long time format can carry a time zone; the signed entries catch numeric offsets such as
  // +01:00.
  for (const char* zone : {"UTC", "GMT", "CET", "+0", "-0"})
    EXPECT_FALSE(time.contains(QLatin1String(zone))) << time.toStdString();
  // Cutting a zone out of the format could leave a stray space at either end.
  EXPECT_EQ(time, time.trimmed());
}

}  // namespace
}  // namespace zul
