#pragma once
// The server's millisecond tick: a 32-bit counter that wraps about every 49.7 days. Every
// interval is taken as the absolute value of the signed 32-bit difference of two ticks, so a
// wrap between them does not matter.
#include <atomic>
#include <cstdint>
#include <functional>

namespace zul {

// Milliseconds from a monotonic clock, truncated to 32 bits.
uint32_t TickNow();

// |int32(a - b)|: the distance between two ticks, wrap-safe.
inline uint32_t TickDiff(uint32_t a, uint32_t b) {
  const auto d = static_cast<int32_t>(a - b);
  // Negate in unsigned arithmetic: INT32_MIN has no positive int32 counterpart.
  return d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
}

// Replaces the clock behind TickNow(); an empty function restores the real one. Safe to call
// while other threads read the tick.
void SetTickSourceForTests(std::function<uint32_t()> source);

// A hand-driven clock for tests: installs itself on construction, restores the real clock
// when destroyed.
class ManualTick {
 public:
  explicit ManualTick(uint32_t start = 0);
  ~ManualTick();
  ManualTick(const ManualTick&) = delete;
  ManualTick& operator=(const ManualTick&) = delete;

  uint32_t Now() const { return now_.load(std::memory_order_relaxed); }
  void Set(uint32_t t) { now_.store(t, std::memory_order_relaxed); }
  void Advance(uint32_t ms) { now_.fetch_add(ms, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> now_;
};

}  // namespace zul
