#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QTimeZone>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "LiveServer.h"
#include "server/OutputEcho.h"

namespace zul {
using namespace zul::server;
namespace {

// A pipe whose read end this test reads (without blocking) only when it chooses to.
struct Pipe {
  int r = -1;
  int w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
    fcntl(r, F_SETFL, fcntl(r, F_GETFL) | O_NONBLOCK);
  }
  ~Pipe() {
    CloseRead();
    if (w >= 0) close(w);
  }
  void CloseRead() {
    if (r >= 0) close(r);
    r = -1;
  }
  // What the pipe holds now.
  QByteArray Drain() const {
    QByteArray got;
    char buf[65536];
    for (;;) {
      const ssize_t n = read(r, buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, n);
    }
  }
  // Reads while the event loop runs, until done(everything read so far).
  bool ReadUntil(QByteArray& got, const std::function<bool(const QByteArray&)>& done) const {
    return test::PumpUntil(
        [&] {
          got += Drain();
          return done(got);
        },
        10000);
  }
};

// About 100 bytes, numbered, so order and loss show.
QByteArray Line(const char* tag, int i) {
  return QByteArray(tag) + " " + QByteArray::number(i).rightJustified(5, '0') + " " +
         QByteArray(88, 'x');
}

QList<QByteArray> LinesOf(const QByteArray& got) {
  QList<QByteArray> lines = got.split('\n');
  EXPECT_TRUE(lines.last().isEmpty()) << "partial last line";
  lines.removeLast();
  return lines;
}

bool IsNotice(const QByteArray& line) { return line.contains(" log lines dropped"); }

// From `from` on, lines carries a run of batch's lines from its first one, then the one
// notice for the rest of the batch. Returns the index after the notice, or -1.
int ExpectRunThenNotice(const QList<QByteArray>& lines, int from, const char* tag, int batch) {
  int i = from;
  while (i < lines.size() && !IsNotice(lines[i])) {
    EXPECT_EQ(lines[i], Line(tag, i - from)) << "line " << i;
    if (lines[i] != Line(tag, i - from)) return -1;
    ++i;
  }
  if (i == lines.size()) {
    ADD_FAILURE() << "no notice after " << tag;
    return -1;
  }
  const int arrived = i - from;
  EXPECT_GT(arrived, 0) << tag;
  EXPECT_LT(arrived, batch) << tag;
  EXPECT_EQ(lines[i], QByteArray::number(batch - arrived) +
                          " log lines dropped: standard output was not being read");
  EXPECT_EQ(lines[i], OutputEcho::DroppedNotice(batch - arrived));
  return i + 1;
}

class OutputEchoTest : public testing::Test {
 protected:
  void SetUp() override { test::EnsureApp(); }
};

TEST_F(OutputEchoTest, UnreadPipeNeverBlocksAndTheCountComesOnceReadingResumes) {
  Pipe pipe;
  OutputEcho echo(pipe.w);
  // Three times what the pipe and the buffer hold: returning at all is the first check.
  const int total = 3 * int(OutputEcho::BufferLimit / 100);
  for (int i = 0; i < total; ++i) echo.WriteLine(Line("early", i));
  EXPECT_LE(echo.Pending(), OutputEcho::BufferLimit);

  QByteArray got;
  ASSERT_TRUE(pipe.ReadUntil(got, [](const QByteArray& g) { return g.contains("dropped"); }));
  for (int i = 0; i < 3; ++i) echo.WriteLine(Line("late", i));
  ASSERT_TRUE(pipe.ReadUntil(got, [](const QByteArray& g) { return g.endsWith(Line("late", 2) + "\n"); }));

  const QList<QByteArray> lines = LinesOf(got);
  const int next = ExpectRunThenNotice(lines, 0, "early", total);
  ASSERT_GE(next, 0);
  EXPECT_EQ(lines.mid(next), (QList<QByteArray>{Line("late", 0), Line("late", 1), Line("late", 2)}));
  EXPECT_EQ(echo.Pending(), 0);
}

TEST_F(OutputEchoTest, EachStallGetsItsOwnCount) {
  Pipe pipe;
  OutputEcho echo(pipe.w, 4096);
  const int batch = 2000;  // 200 KB: more than the pipe and the small buffer together
  QByteArray got;
  for (const char* tag : {"first", "second"}) {
    for (int i = 0; i < batch; ++i) echo.WriteLine(Line(tag, i));
    ASSERT_TRUE(pipe.ReadUntil(got, [&](const QByteArray& g) {
      return echo.Pending() == 0 && g.count(" log lines dropped") == (tag[0] == 'f' ? 1 : 2);
    }));
  }
  echo.WriteLine("end");
  ASSERT_TRUE(pipe.ReadUntil(got, [](const QByteArray& g) { return g.endsWith("\nend\n"); }));

  const QList<QByteArray> lines = LinesOf(got);
  const int second = ExpectRunThenNotice(lines, 0, "first", batch);
  ASSERT_GE(second, 0);
  const int end = ExpectRunThenNotice(lines, second, "second", batch);
  ASSERT_GE(end, 0);
  EXPECT_EQ(lines.mid(end), QList<QByteArray>{"end"});
}

TEST_F(OutputEchoTest, ReaderGoneEndsTheEchoAndNotTheProcess) {
  // Not ignored beforehand: the echo has to take care of it itself.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  for (const bool duringStall : {false, true}) {
    Pipe pipe;
    OutputEcho echo(pipe.w);
    if (duringStall) {
      for (int i = 0; i < 2000; ++i) echo.WriteLine(Line("stalled", i));
      ASSERT_GT(echo.Pending(), 0);
    }
    pipe.CloseRead();
    echo.WriteLine("to nobody");
    EXPECT_TRUE(test::PumpUntil([&] { return echo.Stopped(); })) << duringStall;
    EXPECT_EQ(echo.Pending(), 0) << duringStall;
    echo.WriteLine("still nobody");  // quietly ignored
    EXPECT_EQ(echo.Pending(), 0) << duringStall;
  }
  std::signal(SIGPIPE, previous);
}

TEST_F(OutputEchoTest, AtExitWritesWhatFitsWithoutWaitingAndPutsTheFlagsBack) {
  for (const bool readBeforeExit : {true, false}) {
    Pipe pipe;
    const int flags = fcntl(pipe.w, F_GETFL);
    ASSERT_FALSE(flags & O_NONBLOCK);
    QByteArray stream;  // every line offered, in order
    QByteArray got;
    const int batch = 1000;
    {
      OutputEcho echo(pipe.w, 8192);
      EXPECT_TRUE(fcntl(pipe.w, F_GETFL) & O_NONBLOCK);
      for (int i = 0; i < batch; ++i) {
        echo.WriteLine(Line("exit", i));
        stream += Line("exit", i) + "\n";
      }
      ASSERT_GT(echo.Pending(), 0);
      // Room for the rest, but the event loop does not run before the end.
      if (readBeforeExit) got = pipe.Drain();
    }  // a full pipe at this point must not hold the test up
    EXPECT_EQ(fcntl(pipe.w, F_GETFL), flags) << readBeforeExit;
    got += pipe.Drain();
    if (readBeforeExit) {
      const QList<QByteArray> lines = LinesOf(got);
      const int end = ExpectRunThenNotice(lines, 0, "exit", batch);
      EXPECT_EQ(end, lines.size());
    } else {
      EXPECT_TRUE(stream.startsWith(got));
      EXPECT_FALSE(got.contains("dropped"));
    }
  }
}

TEST_F(OutputEchoTest, DescriptorThatIsNotOpenIsNoEcho) {
  Pipe pipe;
  const int fd = pipe.w;
  close(pipe.w);
  pipe.w = -1;
  OutputEcho echo(fd);
  EXPECT_TRUE(echo.Stopped());
  echo.WriteLine("nowhere");
  EXPECT_EQ(echo.Pending(), 0);
}

TEST_F(OutputEchoTest, TimestampsLeadEachLineOnlyWhenAskedFor) {
  Pipe pipe;
  {
    OutputEcho echo(pipe.w);
    echo.WriteLine("plain");
    echo.SetTimestamps(true);
    echo.WriteLine("stamped");
  }
  const QList<QByteArray> lines = LinesOf(pipe.Drain());
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], "plain");
  // 2024-05-01T13:02:03.456+02:00 stamped (UTC shows as Z)
  static const QRegularExpression iso(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) stamped$)");
  EXPECT_TRUE(iso.match(QString::fromLatin1(lines[1])).hasMatch()) << lines[1].toStdString();
  const QDateTime when(QDate(2024, 5, 1), QTime(13, 2, 3, 456), QTimeZone(7200));
  EXPECT_EQ(OutputEcho::TimeStamp(when), "2024-05-01T13:02:03.456+02:00");
}

}  // namespace
}  // namespace zul
