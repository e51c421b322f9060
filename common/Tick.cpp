#include "common/Tick.h"

#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace zul {

namespace {

// Read on every connection turn; a plain pointer check keeps the real clock path cheap.
std::atomic<std::function<uint32_t()>*> g_source{nullptr};

uint32_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

}  // namespace

uint32_t TickNow() {
  if (auto* source = g_source.load(std::memory_order_acquire)) return (*source)();
  return MonotonicMs();
}

void SetTickSourceForTests(std::function<uint32_t()> source) {
  // Every installed function is kept to the end of the process: a thread may still be
  // inside the previous one when it is replaced.
  static std::mutex keepLock;
  static std::vector<std::unique_ptr<std::function<uint32_t()>>> kept;
  std::function<uint32_t()>* next = nullptr;
  if (source) {
    std::lock_guard<std::mutex> lock(keepLock);
    kept.push_back(std::make_unique<std::function<uint32_t()>>(std::move(source)));
    next = kept.back().get();
  }
  g_source.store(next, std::memory_order_release);
}

ManualTick::ManualTick(uint32_t start) : now_(start) {
  SetTickSourceForTests([this] { return now_.load(std::memory_order_relaxed); });
}

ManualTick::~ManualTick() { SetTickSourceForTests({}); }

}  // namespace zul
