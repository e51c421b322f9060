#pragma once
// One hostile client beside a chatting pair: it floods one kind of message at a member on a
// slow link as fast as the server takes it, to see what the server keeps for the slow one and
// what the flood costs the pair.
#include <cstdint>

#include "load/Storm.h"
#include "load/Target.h"

namespace zul::load {

struct HostileRow {
  int Code = 0;
  bool Ok = false;
  double Seconds = 0;
  uint64_t SentBytes = 0;    // what the server took of the flood
  uint64_t ReaderBytes = 0;  // what the slow member read
  double ReaderEndedS = -1;  // when the slow member saw its connection closed; -1 when it did not
  ChatPair::Window Pair;
  uint64_t RssBeforeKb = 0, PeakRssKb = 0;
};

// prefix<hostile> floods `code` (2, 132, 147 or 170) for `seconds` at prefix<hostile + 1>, which
// reads `readBytesPerS`; for 2 and 147 the two share a room first.
HostileRow RunHostile(const Target& t, int code, double seconds, const ChatPair& pair,
                      int hostile = 2, double readBytesPerS = 160000);

}  // namespace zul::load
