#pragma once
// The server's counters and latency histograms, read by the metrics endpoint. Each is bumped
// with one line where its event happens and only ever grows. They are atomic, so the store
// thread and the password workers time their own work without handing anything back.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zul::server {

// Durations in buckets by upper bound (cumulative only when written out).
class LatencyHistogram {
 public:
  using Clock = std::chrono::steady_clock;
  // Upper bounds in microseconds; one more bucket (+Inf) takes the rest.
  static constexpr std::array<uint64_t, 12> BoundsUs{500,    1000,   2500,   5000,    10000,   25000,
                                                     50000, 100000, 250000, 500000, 1000000, 2500000};
  static constexpr size_t BucketCount = BoundsUs.size() + 1;

  void Observe(Clock::duration d);
  void Since(Clock::time_point start) { Observe(Clock::now() - start); }
  // Observations within bucket i alone (BoundsUs[i - 1] < d <= BoundsUs[i]).
  uint64_t InBucket(size_t i) const { return buckets_[i].load(std::memory_order_relaxed); }
  uint64_t SumUs() const { return sumUs_.load(std::memory_order_relaxed); }

 private:
  std::array<std::atomic<uint64_t>, BucketCount> buckets_{};
  std::atomic<uint64_t> sumUs_{0};
};

// What a relayed message is, by the command that carried it.
enum class RelayKind : size_t { Chat, Signal, Event, Page, Media, Block, VideoSlot };
constexpr size_t RelayKindCount = 7;

// The [Limits] a client can run into, each counted under its key's name.
enum class Limit : size_t {
  FailedLoginsPerConnection,
  FailedLoginsPerAddressPerMinute,
  FailedLoginsPerPrefixPerMinute,
  AccountsPerAddressPerHour,
  PendingConnectionsPerAddress,
  PendingConnectionsPerPrefix,
  PasswordChecksPerSecond,
  PageBytesPerPage,
  ContentBytesPerRoom,
  EventBytesPerRoom,
  FriendRequestsPerAccount,
  QueuedStoreRequests,
  QueuedBytesPerConnection,
  QueuedClusterEvents,
};
constexpr size_t LimitCount = 14;

struct ServerMetrics {
  using Counter = std::atomic<uint64_t>;
  Counter Logins{0};
  Counter FailedLogins{0};
  Counter ThrottledLogins{0};  // answered late and unchecked
  Counter TicketRedemptions{0};
  Counter DroppedOutputLines{0};
  Counter BytesIn{0};
  Counter BytesOut{0};
  std::atomic<int64_t> CoinsCharged{0};  // money units
  std::atomic<int64_t> CoinsCredited{0};
  std::array<Counter, RelayKindCount> Relayed{};
  // Each time a limit refused, delayed or ended what a client asked for.
  std::array<Counter, LimitCount> LimitRefusals{};
  LatencyHistogram StoreLatency;     // posted to done, on the store thread
  LatencyHistogram PasswordLatency;  // handed over to checked, on a worker

  void Redeemed(int64_t credit) {
    ++TicketRedemptions;
    CoinsCredited += credit;
  }
  void Relay(RelayKind kind) { Relayed[static_cast<size_t>(kind)].fetch_add(1, std::memory_order_relaxed); }
  void Refused(Limit limit) {
    LimitRefusals[static_cast<size_t>(limit)].fetch_add(1, std::memory_order_relaxed);
  }
};

// The one set of the process: every server in it counts here.
ServerMetrics& Metrics();

}  // namespace zul::server
