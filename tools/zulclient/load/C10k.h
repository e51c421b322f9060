#pragma once
// Ten thousand connections on one server: what they cost held idle, opened and closed, and
// beside a relay load.
#include <cstdint>

#include "load/Scenarios.h"

namespace zul::load {

struct C10kSettings {
  int Held = 9950;   // connections held open, never logged in
  int Churn = 5000;  // connections opened, then closed
  int Logins = 50;   // clients logged in at once
  FanOut Rooms{5, 10, 137, 1024, 100, 10};
  double IdleSeconds = 10;
};

struct C10kResult {
  bool Ok = false;
  double LoginMs = -1;  // until every one of Logins clients had its login reply
  uint64_t RssStartKb = 0, RssChurnKb = 0, RssAfterChurnKb = 0, RssAfterKb = 0;
  double HeldOpenMs = 0;
  size_t HeldEnded = 0;  // held connections the server had ended by the end of the idle run
  IdleResult Idle;  // Logins clients logged in, Held held, for IdleSeconds
  Result Rooms;     // the rooms beside the held connections
};

C10kResult RunC10k(const Target& t, const C10kSettings& s);

// `n` clients connect and send their logins at once: the time until the last login reply,
// -1 when one failed.
double LoginAtOnce(const Target& t, int n);

}  // namespace zul::load
