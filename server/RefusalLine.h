#pragma once
// A refusal logged at the first one and then at most once a minute, with the count since the
// last line, so a flood of refusals costs one log line a minute.
#include <cstdint>

#include "common/Tick.h"

namespace zul::server {

class RefusalLine {
 public:
  static constexpr uint32_t IntervalMs = 60 * 1000;

  // Counts one refusal; true when a line is due now (then log it and call Logged).
  bool Due(uint32_t now) {
    ++count_;
    if (logged_ && TickDiff(now, lastTick_) < IntervalMs) return false;
    logged_ = true;
    lastTick_ = now;
    return true;
  }
  // Refusals since the last line, this one included.
  int Count() const { return count_; }
  void Logged() { count_ = 0; }

 private:
  bool logged_ = false;
  uint32_t lastTick_ = 0;
  int count_ = 0;
};

}  // namespace zul::server
