#pragma once
// The traffic history: one sample of the running totals a minute, kept in used.txt (32-byte
// records) and in memory, and the graph drawn from all of them. Main thread only.
#include <QDate>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include "state/ServerState.h"

namespace zul::server {

struct TrafficSample {
  double Date = 0;  // days since 30 December 1899, whole days
  int64_t TotalBytes = 0;
  int64_t TotalRead = 0;
  int64_t TotalSent = 0;
};

// Status bar figures 4, 5 and 6, in kbytes (bytes div 1000).
struct TrafficPanels {
  int64_t SentK = 0;
  int64_t ReadK = 0;
  int64_t TotalK = 0;
  bool operator==(const TrafficPanels&) const = default;
};

constexpr int TrafficRecordSize = 32;
constexpr uint32_t TrafficSampleIntervalMs = 60000;

class TrafficHistory : public QObject {
  Q_OBJECT
 public:
  explicit TrafficHistory(QObject* parent = nullptr);
  ~TrafficHistory() override;

  // Opens used.txt in workingDir (created when absent), loads its whole records and sets
  // the totals of state from the last one (0 without records). A trailing partial record is
  // dropped from the file so that later records stay aligned. A file that cannot be opened
  // for writing is still read; samples then stay in memory only. Never fails.
  // Returns how many bytes of a torn last record were cut off the file (0 for a whole one).
  qint64 Open(const QString& workingDir, state::ServerState& state);
  bool HasFile() const { return file_.isOpen() && file_.isWritable(); }

  const std::vector<TrafficSample>& TrafficSamples() const { return samples_; }
  int GraphStep() const { return graphStep_; }
  void SetGraphStep(int step) { graphStep_ = step; }

  // Called after each sample's figures are set and before the record is made.
  void SetBroadcast(std::function<void()> broadcast) { broadcast_ = std::move(broadcast); }

  // At most once per 60 s of tick: panels from the totals, the broadcast, a record appended
  // to used.txt and memory, and the graph redrawn. True when it sampled. The first call
  // after start-up samples.
  bool SampleTraffic(uint32_t now, const state::ServerState& state, const QDate& today);
  // The same with today's date, read only when it samples: every connection calls this
  // once a second, and reading the date reads the time zone.
  bool SampleTraffic(uint32_t now, const state::ServerState& state);

  // Draws the history into image (nothing into a null one); returns the figures of the last
  // plotted sample (none without samples). Leaves the running totals alone.
  std::optional<TrafficPanels> DrawTrafficGraph(QImage& image) const;
  std::optional<TrafficPanels> PlottedPanels() const;

  // The period list: 0 "Day", 1 "Week", 2 "Month", 3 "Year". Sets GraphStep and redraws.
  void SetPeriod(int index);

  // The graph image the console shows, redrawn by Redraw(); null until a view gives it a size.
  static constexpr QSize DefaultGraphSize{736, 446};
  const QImage& Graph() const { return graph_; }
  void SetGraphSize(const QSize& size);
  void Redraw();

  // "0~" + step x 10 + the period's suffix; empty for a step with no period.
  static QString GraphLabel(int step);
  static double DayNumber(const QDate& date);
  static QByteArray EncodeRecord(const TrafficSample& sample);
  static TrafficSample DecodeRecord(const char* bytes);

 signals:
  void panelsChanged(const zul::server::TrafficPanels& panels);
  void graphChanged();

 private:
  QFile file_;
  std::vector<TrafficSample> samples_;
  int graphStep_ = 1;
  uint32_t lastSampleTick_ = 0;
  std::function<void()> broadcast_;
  QImage graph_;
};

}  // namespace zul::server
