#include "server/TrafficHistory.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QtEndian>
#include <algorithm>
#include <cstring>

#include "common/Tick.h"
#include "state/ServerState.h"

namespace zul::server {

using state::ServerState;

namespace {

const QColor Navy(0, 0, 128);
const QColor Blue(0, 0, 255);
const QColor Silver(192, 192, 192);
const QColor Lime(0, 255, 0);
const QColor White(255, 255, 255);

struct PeriodGrid {
  int step;
  int lines;
  int spacing;
  const char* suffix;
};

// One entry per item of the period list, in list order.
constexpr PeriodGrid Periods[] = {
    {2, 24, 30, " MByte Per 2 Minute"},
    {14, 7, 90, " MByte Per 14 minute"},
    {60, 31, 20, " MByte Per a hour"},
    {360, 12, 60, " MByte Per 6 Hour"},
};

const PeriodGrid* GridFor(int step) {
  for (const auto& p : Periods)
    if (p.step == step) return &p;
  return nullptr;
}

// A rectangle given as Left, Top, Right, Bottom with Right and Bottom outside it.
void Fill(QPainter& p, int left, int top, int right, int bottom, const QColor& c) {
  if (right > left && bottom > top) p.fillRect(QRect(left, top, right - left, bottom - top), c);
}

// |a - b| in 64-bit arithmetic that wraps instead of overflowing.
int64_t AbsDiff(int64_t a, int64_t b) {
  const uint64_t d = static_cast<uint64_t>(a) - static_cast<uint64_t>(b);
  return static_cast<int64_t>(static_cast<int64_t>(d) < 0 ? 0 - d : d);
}

// Keeps a far-off plot point inside what the painter can take; it is off the image anyway.
int ClampY(int64_t y) { return static_cast<int>(std::clamp<int64_t>(y, -(1 << 20), 1 << 20)); }

}  // namespace

TrafficHistory::TrafficHistory(QObject* parent) : QObject(parent) {}

TrafficHistory::~TrafficHistory() = default;

double TrafficHistory::DayNumber(const QDate& date) {
  return static_cast<double>(QDate(1899, 12, 30).daysTo(date));
}

QByteArray TrafficHistory::EncodeRecord(const TrafficSample& s) {
  QByteArray out(TrafficRecordSize, '\0');
  uint64_t dateBits = 0;
  std::memcpy(&dateBits, &s.Date, sizeof dateBits);
  char* d = out.data();
  qToLittleEndian<uint64_t>(dateBits, d);
  qToLittleEndian<int64_t>(s.TotalBytes, d + 8);
  qToLittleEndian<int64_t>(s.TotalRead, d + 16);
  qToLittleEndian<int64_t>(s.TotalSent, d + 24);
  return out;
}

TrafficSample TrafficHistory::DecodeRecord(const char* d) {
  TrafficSample s;
  const uint64_t dateBits = qFromLittleEndian<uint64_t>(d);
  std::memcpy(&s.Date, &dateBits, sizeof dateBits);
  s.TotalBytes = qFromLittleEndian<int64_t>(d + 8);
  s.TotalRead = qFromLittleEndian<int64_t>(d + 16);
  s.TotalSent = qFromLittleEndian<int64_t>(d + 24);
  return s;
}

qint64 TrafficHistory::Open(const QString& workingDir, ServerState& state) {
  samples_.clear();
  state.TotalRead = 0;
  state.TotalSent = 0;
  state.TotalBytes = 0;
  if (file_.isOpen()) file_.close();
  file_.setFileName(QDir(workingDir).filePath(QStringLiteral("used.txt")));
  if (!file_.open(QIODevice::ReadWrite) && !file_.open(QIODevice::ReadOnly)) return 0;

  const QByteArray all = file_.readAll();
  const qsizetype whole = all.size() / TrafficRecordSize;
  samples_.reserve(static_cast<size_t>(whole));
  for (qsizetype i = 0; i < whole; ++i)
    samples_.push_back(DecodeRecord(all.constData() + i * TrafficRecordSize));
  if (!samples_.empty()) {
    const TrafficSample& last = samples_.back();
    state.TotalBytes = last.TotalBytes;
    state.TotalRead = last.TotalRead;
    state.TotalSent = last.TotalSent;
  }
  const qint64 end = static_cast<qint64>(whole) * TrafficRecordSize;
  const qint64 torn = all.size() - end;
  // A record cut short (the disk filled, the power went) would shift every later one.
  if (file_.isWritable() && torn != 0) file_.resize(end);
  file_.seek(end);
  return torn;
}

bool TrafficHistory::SampleTraffic(uint32_t now, const ServerState& state) {
  if (TickDiff(now, lastSampleTick_) <= TrafficSampleIntervalMs) return false;
  return SampleTraffic(now, state, QDate::currentDate());
}

bool TrafficHistory::SampleTraffic(uint32_t now, const ServerState& state, const QDate& today) {
  // The last-sample tick starts at 0, so the first call after start-up samples (unless
  // the clock itself is within a minute of 0).
  if (TickDiff(now, lastSampleTick_) <= TrafficSampleIntervalMs) return false;
  lastSampleTick_ = now;
  emit panelsChanged({state.TotalSent / 1000, state.TotalRead / 1000,
                      (state.TotalSent + state.TotalRead) / 1000});
  if (broadcast_) broadcast_();

  TrafficSample s;
  s.Date = DayNumber(today);
  s.TotalBytes = state.TotalSent + state.TotalRead;
  s.TotalRead = state.TotalRead;
  s.TotalSent = state.TotalSent;
  if (file_.isOpen() && file_.isWritable()) {
    const qint64 end = file_.size() / TrafficRecordSize * TrafficRecordSize;
    file_.seek(end);
    // Written whole or not at all: a short write is taken back, so the file stays in records.
    if (file_.write(EncodeRecord(s)) != TrafficRecordSize || !file_.flush()) file_.resize(end);
  }
  samples_.push_back(s);
  Redraw();
  return true;
}

QString TrafficHistory::GraphLabel(int step) {
  const PeriodGrid* grid = GridFor(step);
  if (!grid) return {};
  return QStringLiteral("0~") + QString::number(step * 10) + QLatin1String(grid->suffix);
}

std::optional<TrafficPanels> TrafficHistory::PlottedPanels() const {
  // The columns DrawTrafficGraph plots: sample (c - 1) x step + 1 for c = 1 .. columns.
  const int64_t n = static_cast<int64_t>(samples_.size());
  if (n == 0) return std::nullopt;
  const int64_t step = graphStep_ > 0 ? graphStep_ : 1;
  const int64_t columns = (n - 1) / step;
  const int64_t last = columns > 0 ? std::min((columns - 1) * step + 1, n - 1) : 0;
  const TrafficSample& s = samples_[static_cast<size_t>(last)];
  return TrafficPanels{s.TotalSent / 1000, s.TotalRead / 1000, s.TotalBytes / 1000};
}

std::optional<TrafficPanels> TrafficHistory::DrawTrafficGraph(QImage& image) const {
  if (image.isNull()) return PlottedPanels();
  const int W = image.width();
  const int H = image.height();
  QPainter p(&image);

  // Frame: a one-pixel outline from (10, 10) to (W - 10, H - 10), the far edges outside.
  p.fillRect(image.rect(), Navy);
  Fill(p, 10, 10, W - 10, 11, Blue);
  Fill(p, 10, H - 11, W - 10, H - 10, Blue);
  Fill(p, 10, 10, 11, H - 10, Blue);
  Fill(p, W - 11, 10, W - 10, H - 10, Blue);

  for (int i = 1; i <= 40; ++i) {
    const int y = H - 10 - 10 * (i - 1);
    Fill(p, 11, y, W - 10, y + 1, i % 10 == 0 ? Silver : Blue);
  }

  if (const PeriodGrid* grid = GridFor(graphStep_)) {
    for (int j = 1; j <= grid->lines; ++j) {
      const int x = 10 + grid->spacing * (j - 1);
      Fill(p, x, 10, x + 1, H - 10, Silver);
    }
    // Text needs the platform's fonts, which only a GUI application has.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      QFont font(QStringLiteral("Verdana"));
      font.setPixelSize(11);
      p.setFont(font);
      p.setPen(Lime);
      p.setBackgroundMode(Qt::TransparentMode);
      p.drawText(QRect(30, 12, W, H), Qt::AlignLeft | Qt::AlignTop, GraphLabel(graphStep_));
    }
  }

  p.setPen(QPen(White, 0));
  QPoint at(12, H - 11);
  const int64_t n = static_cast<int64_t>(samples_.size());
  const int64_t step = graphStep_ > 0 ? graphStep_ : 1;
  int64_t prev = n > 0 ? samples_[0].TotalBytes : 0;
  int64_t last = n > 0 ? 0 : -1;
  const int64_t columns = n > 0 ? (n - 1) / step : 0;
  for (int64_t c = 1; c <= columns; ++c) {
    const int64_t k = (c - 1) * step + 1;
    if (k >= n) break;
    const int64_t d = AbsDiff(samples_[k].TotalBytes, prev);
    const QPoint to(static_cast<int>(12 + c), ClampY(H - 11 - d / (step * 25000)));
    p.drawLine(at, to);
    at = to;
    prev = samples_[k].TotalBytes;
    last = k;
  }
  p.end();

  if (last < 0) return std::nullopt;
  const TrafficSample& s = samples_[static_cast<size_t>(last)];
  return TrafficPanels{s.TotalSent / 1000, s.TotalRead / 1000, s.TotalBytes / 1000};
}

void TrafficHistory::SetPeriod(int index) {
  if (index >= 0 && index < static_cast<int>(std::size(Periods))) graphStep_ = Periods[index].step;
  Redraw();
}

void TrafficHistory::SetGraphSize(const QSize& size) {
  if (size.isEmpty() || size == graph_.size()) return;
  graph_ = QImage(size, QImage::Format_RGB32);
  Redraw();
}

void TrafficHistory::Redraw() {
  // Without a view nothing is drawn: a headless server loads no fonts.
  if (const auto panels = DrawTrafficGraph(graph_)) emit panelsChanged(*panels);
  if (!graph_.isNull()) emit graphChanged();
}

}  // namespace zul::server
