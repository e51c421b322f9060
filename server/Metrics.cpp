/*
 * Sorts a duration into its latency bucket, adds it to the sum, and holds the process's one set of
 * counters.
 */
#include "server/Metrics.h"

#include <algorithm>

namespace zul::server {

void LatencyHistogram::Observe(Clock::duration d) {
  const auto us = static_cast<uint64_t>(
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
  // 500 gives index 0, 501 gives 1, and 2,500,001 gives 12, the +Inf bucket.
  const size_t i = static_cast<size_t>(std::lower_bound(BoundsUs.begin(), BoundsUs.end(), us) - BoundsUs.begin());
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sumUs_.fetch_add(us, std::memory_order_relaxed);
}

ServerMetrics& Metrics() {
  static ServerMetrics metrics;
  return metrics;
}

}  // namespace zul::server
