/*
 * Checks the traffic history: sampling the running totals about once a minute into used.txt,
 * restoring them when it is opened again, and drawing them as a graph. Samples flow from
 * ServerState through SampleTraffic into memory and the file, and Open takes the newest record
 * back into the state. The drawing tests start from a prepared file and probe single pixels, so
 * they depend on the exact frame, grid and scale positions. Drawing also yields the panel figures,
 * which come from the last sample plotted and not necessarily from the newest.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstring>
#include <limits>

#include "state/ServerState.h"
#include "server/TrafficHistory.h"

namespace zul {
using namespace zul::state;
using namespace zul::server;
namespace {

// A new history measures from tick 0, so passing this value samples at once, while 60000 would
// not: the difference has to exceed 60 s.
constexpr uint32_t Minute = 60001;  // just over the sampling interval

// The marker keeps a missing file from passing for an empty one; its 9 bytes match none of the
// sizes expected here.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The tail is written raw after the whole records, to stand for a record that was cut short. The
// ASSERT leaves only this helper, so a caller carries on after a failure.
void WriteSamples(const QString& path, const std::vector<TrafficSample>& samples,
                  const QByteArray& tail = {}) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  for (const auto& s : samples) f.write(TrafficHistory::EncodeRecord(s));
  f.write(tail);
}

// A history holding the given TotalBytes figures, as if read from used.txt.
struct Loaded {
  // Declared before the history so that it is destroyed after it: the folder is removed once the
  // history is gone.
  QTemporaryDir dir;
  ServerState state{25, 50};
  TrafficHistory history;
  explicit Loaded(const std::vector<int64_t>& totals) {
    std::vector<TrafficSample> samples;
    // Sent takes the remainder, so read and sent add up to the total for odd figures too: 9 gives
    // 4 read and 5 sent.
    for (int64_t t : totals) samples.push_back({45000, t, t / 2, t - t / 2});
    WriteSamples(dir.filePath("used.txt"), samples);
    history.Open(dir.path(), state);
  }
};

// Drops the alpha byte, which an RGB32 image reports as 0xFF, so that pixels compare equal to the
// plain colours below.
QRgb Px(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }
constexpr QRgb Navy = 0x000080, Blue = 0x0000FF, Silver = 0xC0C0C0, White = 0xFFFFFF;

// White is the colour of the curve alone, not of background, frame or grid, so zero means that no
// line was drawn.
int WhitePixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += Px(img, x, y) == White;
  return n;
}

TEST(TrafficHistory, RecordLayoutIsDayNumberThenThreeLittleEndianTotals) {
  // Eight different bytes in the total expose a wrong byte order, and the negative read figure
  // shows that the sign survives: -2 is stored as FE followed by seven FF.
  const TrafficSample s{TrafficHistory::DayNumber(QDate(2024, 1, 2)), 0x0102030405060708LL, -2,
                        7};
  const QByteArray b = TrafficHistory::EncodeRecord(s);
  ASSERT_EQ(b.size(), 32);
  double day = 0;
  std::memcpy(&day, b.constData(), 8);  // the machine is little-endian, like the file
  EXPECT_EQ(day, 45293.0);              // 2 January 2024 counted from 30 December 1899
  EXPECT_EQ(QByteArray(b.constData() + 8, 8), QByteArray("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  EXPECT_EQ(QByteArray(b.constData() + 16, 8), QByteArray(8, '\xFF').replace(0, 1, "\xFE"));
  // The length is given because the literal contains zero bytes, at which a plain conversion would
  // stop.
  EXPECT_EQ(QByteArray(b.constData() + 24, 8), QByteArray("\x07\0\0\0\0\0\0\0", 8));
  const TrafficSample back = TrafficHistory::DecodeRecord(b.constData());
  EXPECT_EQ(back.Date, s.Date);
  EXPECT_EQ(back.TotalBytes, s.TotalBytes);
  EXPECT_EQ(back.TotalRead, s.TotalRead);
  EXPECT_EQ(back.TotalSent, s.TotalSent);
  EXPECT_EQ(TrafficHistory::DayNumber(QDate(1899, 12, 30)), 0.0);
}

TEST(TrafficHistory, OneRecordPerSampleAndTotalsContinueAfterRestart) {
  QTemporaryDir dir;
  const QString path = dir.filePath("used.txt");
  const QDate today(2024, 5, 6);
  {
    ServerState state(25, 50);
    TrafficHistory history;
    history.Open(dir.path(), state);
    EXPECT_TRUE(QFile::exists(path));  // created when absent
    EXPECT_EQ(state.TotalBytes, 0);
    int broadcasts = 0;
    history.SetBroadcast([&] { ++broadcasts; });

    state.TotalRead = 1000;
    state.TotalSent = 3000;
    state.TotalBytes = 99;  // the record takes Sent + Read, not this figure
    EXPECT_TRUE(history.SampleTraffic(Minute, state, today));
    EXPECT_FALSE(history.SampleTraffic(Minute + 60000, state, today));  // not more than 60 s
    state.TotalRead = 5000;
    EXPECT_TRUE(history.SampleTraffic(Minute + 60001, state, today));
    EXPECT_EQ(broadcasts, 2);
    // Read through a second file handle while the history is still open, so the records must have
    // reached the file by the time SampleTraffic returns.
    EXPECT_EQ(ReadAll(path).size(), 64);
    ASSERT_EQ(history.TrafficSamples().size(), 2u);
    EXPECT_EQ(history.TrafficSamples()[1].TotalBytes, 8000);
  }
  const QByteArray bytes = ReadAll(path);
  const TrafficSample first = TrafficHistory::DecodeRecord(bytes.constData());
  EXPECT_EQ(first.Date, TrafficHistory::DayNumber(today));
  EXPECT_EQ(first.TotalBytes, 4000);
  EXPECT_EQ(first.TotalRead, 1000);
  EXPECT_EQ(first.TotalSent, 3000);

  ServerState state(25, 50);
  TrafficHistory history;
  history.Open(dir.path(), state);
  EXPECT_EQ(history.TrafficSamples().size(), 2u);
  EXPECT_EQ(state.TotalBytes, 8000);
  EXPECT_EQ(state.TotalRead, 5000);
  EXPECT_EQ(state.TotalSent, 3000);
  state.TotalRead += 10;
  EXPECT_TRUE(history.SampleTraffic(Minute, state, today));  // a new run samples at once
  EXPECT_EQ(ReadAll(path).size(), 96);
  EXPECT_EQ(TrafficHistory::DecodeRecord(ReadAll(path).constData() + 64).TotalBytes, 8010);
}

// The steps share one history, so each builds on the last tick that sampled. The difference is
// taken as signed 32-bit: 0xFFFFFFFA counts as -6, not as four billion. A refused step must not
// move the reference either; had 60000 become the new start, the second step would be 60006 away
// and would sample.
TEST(TrafficHistory, SamplingIntervalIsTheAbsoluteTickDifference) {
  QTemporaryDir dir;
  ServerState state(25, 50);
  TrafficHistory history;
  history.Open(dir.path(), state);
  struct Step {
    uint32_t now;
    bool samples;
  };
  const Step steps[] = {
      {60000, false},            // exactly 60 s after the start value 0
      {0xFFFFFFFFu - 5, false},  // 6 ms before 0 on the wrapped clock
      {0x80000000u, true},
      {0x80000000u + 60000, false},
      {0x80000000u - 60001, true},  // a clock that went back counts too
      {10, true},
  };
  for (const auto& s : steps)
    EXPECT_EQ(history.SampleTraffic(s.now, state), s.samples) << s.now;
}

TEST(TrafficHistory, TruncatedFileKeepsWholeRecordsAndNextRecordStaysAligned) {
  QTemporaryDir dir;
  const QString path = dir.filePath("used.txt");
  // Two records and the 13 stray bytes make 77. Without the cut back to 64 the next record would
  // start at 77, and reading in steps of 32 would decode it wrongly.
  WriteSamples(path, {{45000, 100, 40, 60}, {45001, 500, 200, 300}}, QByteArray(13, '\x55'));
  ServerState state(25, 50);
  TrafficHistory history;
  EXPECT_EQ(history.Open(dir.path(), state), 13) << "how much was cut";
  EXPECT_EQ(ReadAll(path).size(), 64);
  ASSERT_EQ(history.TrafficSamples().size(), 2u);
  EXPECT_EQ(state.TotalBytes, 500);
  EXPECT_EQ(state.TotalRead, 200);
  EXPECT_EQ(state.TotalSent, 300);
  EXPECT_TRUE(history.SampleTraffic(Minute, state));
  const QByteArray bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), 96);
  EXPECT_EQ(TrafficHistory::DecodeRecord(bytes.constData() + 64).TotalBytes, 500);
}

// Without a file the sample is still kept in memory, so the graph and figures go on working for
// this run.
TEST(TrafficHistory, UnusableFileNeverStopsSampling) {
  QTemporaryDir dir;
  ServerState state(25, 50);
  TrafficHistory history;
  history.Open(dir.filePath("no/such/folder"), state);
  EXPECT_FALSE(history.HasFile());
  state.TotalSent = 2000;
  EXPECT_TRUE(history.SampleTraffic(Minute, state));
  EXPECT_EQ(history.TrafficSamples().size(), 1u);
}

TEST(TrafficHistory, EmptyHistoryDrawsFrameAndGridOnly) {
  Loaded l({});
  QImage img(300, 460, QImage::Format_RGB32);
  // Red is not a colour the graph uses, so a spot that drawing missed would fail the checks below,
  // even in the margin outside the frame.
  img.fill(Qt::red);
  EXPECT_FALSE(l.history.DrawTrafficGraph(img).has_value());
  const int W = 300, H = 460;
  EXPECT_EQ(Px(img, 0, 0), Navy);
  EXPECT_EQ(Px(img, 5, H / 2), Navy);
  EXPECT_EQ(Px(img, 10, 10), Blue);          // frame corner
  EXPECT_EQ(Px(img, W - 11, H - 11), Blue);  // far corner, inside (W - 10, H - 10)
  EXPECT_EQ(Px(img, W - 10, H / 2), Navy);
  EXPECT_EQ(Px(img, 50, H - 20), Blue);      // grid line 2
  EXPECT_EQ(Px(img, 50, H - 100), Silver);   // grid line 10
  EXPECT_EQ(Px(img, 50, H - 400), Silver);   // grid line 40
  EXPECT_EQ(Px(img, 50, H - 410), Navy);     // nothing above it
  EXPECT_EQ(Px(img, 50, H - 25), Navy);      // between lines
  EXPECT_EQ(WhitePixels(img), 0);
  // GraphStep 1 has no vertical grid.
  EXPECT_EQ(Px(img, 40, H - 25), Navy);
}

TEST(TrafficHistory, VerticalGridPerPeriod) {
  struct Case {
    int index, step, lines, spacing;
  };
  const Case cases[] = {{0, 2, 24, 30}, {1, 14, 7, 90}, {2, 60, 31, 20}, {3, 360, 12, 60}};
  for (const auto& c : cases) {
    Loaded l({});
    l.history.SetGraphSize(QSize(800, 460));
    l.history.SetPeriod(c.index);
    EXPECT_EQ(l.history.GraphStep(), c.step);
    const QImage& img = l.history.Graph();
    // 460 - 205 is 245, not a multiple of 10, so no horizontal line can be mistaken for a vertical
    // one.
    const int y = 205;  // between two horizontal lines
    for (int j = 1; j <= c.lines; ++j)
      EXPECT_EQ(Px(img, 10 + c.spacing * (j - 1), y), Silver) << c.step << " line " << j;
    // This spot is at most x = 730, well inside the frame's right edge at 789, so navy means the
    // line is absent and not merely clipped.
    EXPECT_EQ(Px(img, 10 + c.spacing * c.lines, y), Navy) << c.step << ": one line too many";
    EXPECT_EQ(Px(img, 11 + c.spacing, y), Navy) << c.step;
  }
}

// The upper figure is 10 MB times the step, matching the scale of 25,000 bytes times the step per
// pixel over about 400 pixels. Step 1 has no label.
TEST(TrafficHistory, LabelText) {
  EXPECT_EQ(TrafficHistory::GraphLabel(2), "0~20 MByte Per 2 Minute");
  EXPECT_EQ(TrafficHistory::GraphLabel(14), "0~140 MByte Per 14 minute");
  EXPECT_EQ(TrafficHistory::GraphLabel(60), "0~600 MByte Per a hour");
  EXPECT_EQ(TrafficHistory::GraphLabel(360), "0~3600 MByte Per 6 Hour");
  EXPECT_EQ(TrafficHistory::GraphLabel(1), "");
}

// The topmost white pixel in image column x.
int TopWhite(const QImage& img, int x) {
  for (int y = 0; y < img.height(); ++y)
    if (Px(img, x, y) == White) return y;
  return -1;
}

TEST(TrafficHistory, DeltasAreAbsoluteAndScaledByStep) {
  // Step 1: column c plots |sample c - sample c-1| / 25,000 bytes per pixel, at x = 12 + c.
  Loaded l({1000000, 1250000, 1000000, 1000000});
  QImage img(200, 460, QImage::Format_RGB32);
  const auto panels = l.history.DrawTrafficGraph(img);
  // The curve's zero row is the bottom row of the frame, so white there has been drawn over the
  // blue.
  const int base = 460 - 11;
  EXPECT_EQ(Px(img, 12, base), White);       // the start point
  EXPECT_EQ(Px(img, 13, base - 10), White);  // +250,000
  EXPECT_EQ(Px(img, 14, base - 10), White);  // -250,000 still draws upward
  EXPECT_EQ(TopWhite(img, 14), base - 10);
  EXPECT_EQ(Px(img, 15, base), White);       // no change: back on the base line
  EXPECT_EQ(TopWhite(img, 16), -1);          // nothing after the last column
  ASSERT_TRUE(panels.has_value());
  // A K is 1000 bytes here, not 1024: 1,000,000 gives 1000.
  EXPECT_EQ(panels->TotalK, 1000);
  EXPECT_EQ(panels->ReadK, 500);
  EXPECT_EQ(panels->SentK, 500);
  // The running totals are untouched by drawing.
  EXPECT_EQ(l.state.TotalBytes, 1000000);
}

TEST(TrafficHistory, WiderStepPlotsEveryStepthSampleAndReportsTheLastPlotted) {
  // GraphStep 2 with 6 samples: columns 1 and 2 plot samples 1 and 3.
  Loaded l({0, 500000, 9, 1500000, 9, 7000000});
  l.history.SetGraphStep(2);
  QImage img(200, 460, QImage::Format_RGB32);
  // The 9s sit at samples that must be skipped; plotting one would change the heights below. The
  // 7,000,000 has no column yet, though it is already the running total.
  const auto panels = l.history.DrawTrafficGraph(img);
  const int base = 460 - 11;
  EXPECT_EQ(Px(img, 13, base - 10), White);  // 500,000 / (2 x 25,000)
  EXPECT_EQ(Px(img, 14, base - 20), White);  // 1,000,000 / 50,000
  EXPECT_EQ(TopWhite(img, 14), base - 20);
  EXPECT_EQ(TopWhite(img, 15), -1);  // no third column
  ASSERT_TRUE(panels.has_value());
  EXPECT_EQ(panels->TotalK, 1500);  // sample 3, not the newest
  EXPECT_EQ(l.state.TotalBytes, 7000000);
}

// Period 0 means step 2, which needs two samples beyond the first before there is a column. With
// three samples the column rises 1,000,000 / 50,000 = 20 pixels.
TEST(TrafficHistory, DayWithFewerThanThreeSamplesDrawsNoLine) {
  for (int n : {0, 1, 2, 3}) {
    std::vector<int64_t> totals;
    for (int i = 0; i < n; ++i) totals.push_back(int64_t{1000000} * i);
    Loaded l(totals);
    l.history.SetPeriod(0);
    QImage img(200, 460, QImage::Format_RGB32);
    const auto panels = l.history.DrawTrafficGraph(img);
    EXPECT_EQ(WhitePixels(img) > 0, n >= 3) << n << " samples";
    EXPECT_EQ(panels.has_value(), n >= 1);
    // Sample 1 would give 1000 here, so the 0 shows that the figures stay with sample 0 until a
    // column exists.
    if (n == 1 || n == 2) EXPECT_EQ(panels->TotalK, 0) << "sample 0 is the one reached";
  }
}

TEST(TrafficHistory, NullImageStillGivesTheFigures) {
  Loaded l({3000, 9000});
  QImage none;
  const auto panels = l.history.DrawTrafficGraph(none);
  ASSERT_TRUE(panels.has_value());
  EXPECT_EQ(panels->TotalK, 9);
}

// The two totals differ by 2^64 - 1, which does not fit int64_t, and even after scaling the height
// does not fit a 32-bit int. Only coming through with figures is checked, not what is drawn.
TEST(TrafficHistory, HugeDeltaDoesNotBreakDrawing) {
  Loaded l({std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()});
  QImage img(100, 100, QImage::Format_RGB32);
  EXPECT_TRUE(l.history.DrawTrafficGraph(img).has_value());
}

TEST(TrafficHistory, SampleEmitsPanelsFromTotalsThenFromTheLastPlottedSample) {
  Loaded l({1000, 2000, 3000});
  l.history.SetGraphStep(2);  // with 4 samples the one column plots sample 1
  std::vector<TrafficPanels> seen;
  // A lambda connected without a context object runs directly inside the emit, so both figures are
  // in the list when SampleTraffic returns.
  QObject::connect(&l.history, &TrafficHistory::panelsChanged,
                   [&](const TrafficPanels& p) { seen.push_back(p); });
  l.state.TotalSent = 7000;
  l.state.TotalRead = 2999;
  ASSERT_TRUE(l.history.SampleTraffic(Minute, l.state));
  ASSERT_EQ(seen.size(), 2u);
  // The order is sent, read, total, each cut down to whole thousands: 2999 gives 2 and 9999 gives
  // 9.
  EXPECT_EQ(seen[0], (TrafficPanels{7, 2, 9}));
  EXPECT_EQ(seen[1], (TrafficPanels{1, 1, 2}));  // sample 1, older than the new one
}

}  // namespace
}  // namespace zul
