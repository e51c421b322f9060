#pragma once
// The metrics in the Prometheus text exposition format (version 0.0.4): the counters of
// ServerMetrics and the figures read from the running server at the scrape.
#include <array>
#include <cstdint>
#include <string>

#include "server/Metrics.h"

namespace zul::server {

// What is looked up at the scrape rather than counted.
struct MetricsGauges {
  int BeforeLogin = 0;  // connections not logged in
  int LoggedIn = 0;
  int Suspended = 0;  // waiting for the store or a password check, logged in or not
  int UsersOnline = 0;
  // Rooms in use by kind 0..3; index 4 counts any other kind.
  std::array<int, 5> RoomsByKind{};
  int64_t QueuedBytes = 0;  // queued for users and pending on their sockets
  bool Listening = false;
  bool StoreOpen = false;
  std::string Version;
  std::string Mode;
};

constexpr const char* MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string MetricsText(const ServerMetrics& metrics, const MetricsGauges& gauges);

// "2.5" for 2,500,000: microseconds as exact seconds.
std::string SecondsText(uint64_t microseconds);

}  // namespace zul::server
