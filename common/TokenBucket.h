#pragma once
// A rate budget on the millisecond tick: up to `burst` at once, then `perSecond`.
#include <algorithm>
#include <cstdint>

#include "common/Tick.h"

namespace zul {

class TokenBucket {
 public:
  TokenBucket(int32_t burst, int32_t perSecond)
      : full_(int64_t{burst} * 1000), rate_(perSecond), level_(full_) {}

  // Takes one token at `now`, ahead of time when none is left: the milliseconds until it is
  // due, 0 when it was there. A taker told to wait acts that much later, and takes nothing
  // more meanwhile, so whatever waits behind it keeps its order.
  uint32_t Take(uint32_t now) {
    // Thousandths of a token: `rate_` of them come in each millisecond.
    if (started_) level_ = std::min(full_, level_ + int64_t{TickDiff(now, last_)} * rate_);
    started_ = true;
    last_ = now;
    level_ -= 1000;
    return level_ >= 0 ? 0u : static_cast<uint32_t>((-level_ + rate_ - 1) / rate_);
  }

 private:
  int64_t full_;
  int64_t rate_;
  int64_t level_;
  uint32_t last_ = 0;
  bool started_ = false;
};

}  // namespace zul
