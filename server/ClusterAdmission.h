#pragma once
// How many cluster events may wait in the link (handed to its thread and not yet sent), as
// the store thread's queue is bounded: past the bound an event waits here, in the order
// published, and goes on as the link reports events sent. Whoever published an event still
// waiting can be told when it has gone on (a client's connection is suspended until then)
// or when there is room again. Numbers count every event published. Main thread only.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

namespace zul::server {

class ClusterAdmission {
 public:
  using Handler = std::function<void(QByteArray)>;
  static constexpr size_t DefaultBound = 256;

  // From here on events go to `send` (the link), at most the bound at a time.
  void Open(Handler send);
  // At stop: everything waiting goes to the link whatever the bound (the link sends what it
  // can before it retires); nobody is told anything more.
  void Close();
  void SetBound(size_t bound);
  size_t Bound() const { return bound_; }

  // Numbered in the order published; handed over now when there is room.
  uint64_t Publish(QByteArray payload);
  // The link has sent `total` events since it opened.
  void Sent(uint64_t total);

  uint64_t Published() const { return published_; }
  bool Handed(uint64_t number) const { return number <= handed_; }
  size_t InLink() const { return static_cast<size_t>(handed_ - sent_); }
  size_t Waiting() const { return waiting_.size(); }
  // Nothing waits and the link can take one more.
  bool HasRoom() const { return waiting_.empty() && InLink() < bound_; }

  // `then` runs once event `number` is handed over, or once there is room: at once when it
  // already is, else from the link's report (never inside another connection's step).
  void WhenHanded(uint64_t number, std::function<void()> then);
  void WhenRoom(std::function<void()> then);

 private:
  void HandOver();

  Handler send_;
  size_t bound_ = DefaultBound;
  std::deque<QByteArray> waiting_;
  uint64_t published_ = 0;
  uint64_t handed_ = 0;
  uint64_t sent_ = 0;
  std::deque<std::pair<uint64_t, std::function<void()>>> whenHanded_;
  std::deque<std::function<void()>> whenRoom_;
  bool telling_ = false;
};

}  // namespace zul::server
