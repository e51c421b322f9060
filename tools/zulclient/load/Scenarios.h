#pragma once
// The load runs of the benchmark; each measures one target and returns its figures.
#include <cstdint>
#include <optional>
#include <string>

#include "load/Target.h"

namespace zul::load {

struct Result {
  bool Ok = false;
  double P50Ms = 0, P99Ms = 0, MaxMs = 0;
  uint64_t Delivered = 0, Expected = 0, DeliveredBytes = 0;
  uint64_t Corrupt = 0, OutOfOrder = 0;
  double Seconds = 0;     // from the first send until the last delivery
  double CpuSeconds = 0;  // the target's, over the same time
  uint64_t PeakRssKb = 0;
  double LeaveAfterS = -1;  // slow reader: when the server dropped the member that did not read

  uint64_t Lost() const { return Expected > Delivered ? Expected - Delivered : 0; }
  double MsgPerS() const { return Seconds > 0 ? double(Delivered) / Seconds : 0; }
  double MBPerS() const { return Seconds > 0 ? double(DeliveredBytes) / 1e6 / Seconds : 0; }
  double CpuPerMB() const { return DeliveredBytes ? CpuSeconds / (double(DeliveredBytes) / 1e6) : 0; }
};

// Chat round trips between the two members of one room: a sends, b answers on seeing it.
Result RoundTrips(const Target& t, int count);

// One of those round trips (a is sender 0, b sender 1): its time in ns, or nothing when a
// line did not come within `timeoutMs` of being sent.
std::optional<uint64_t> ChatRoundTrip(client::Connection& a, client::Connection& b, uint32_t seq,
                                      int timeoutMs);

// Every member of `rooms` rooms of `members` sends `code` frames of `size` bytes `rate` times a
// second for `seconds`; `rate` 0 with one sender: as fast as it can (client 0 sends, the
// others only read). `deafMember` >= 0 never reads (a member that stopped reading).
struct FanOut {
  int Rooms = 1, Members = 2, Code = 137, Size = 1024;
  double Rate = 50, Seconds = 10;
  bool OnlyFirstSends = false;
  int DeafMember = -1;
};
Result RunFanOut(const Target& t, const FanOut& f);

struct IdleResult {
  bool Ok = false;
  double CpuPercent = 0, WakeupsPerS = 0, BytesPerClientPerS = 0;
  uint64_t RssKb = 0;
  int Threads = 0;
};
IdleResult RunIdle(const Target& t, int clients, double seconds);

}  // namespace zul::load
