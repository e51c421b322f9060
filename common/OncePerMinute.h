#pragma once
// A warning that may repeat many times a second is logged at most once a minute; the
// repeats held back meanwhile are counted for the next line.
#include <cstdint>

#include "common/Tick.h"

namespace zul {

class OncePerMinute {
 public:
  // True when a line is due at tick `now`; HeldBack() then counts the repeats before it.
  bool Due(uint32_t now) {
    if (logged_ && TickDiff(now, last_) < 60000) {
      ++held_;
      return false;
    }
    logged_ = true;
    last_ = now;
    heldBack_ = held_;
    held_ = 0;
    return true;
  }
  uint32_t HeldBack() const { return heldBack_; }

 private:
  bool logged_ = false;
  uint32_t last_ = 0;
  uint32_t held_ = 0;
  uint32_t heldBack_ = 0;
};

}  // namespace zul
