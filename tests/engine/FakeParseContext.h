/*
 * Lets ParseMessage run without a socket: the fake context answers the parser from plain fields
 * that a test sets, and keeps what the parser reports for the test to check. A test adds bytes
 * with Feed and then calls ParseOnce, which rewinds the ring when the parse fails, so the same
 * bytes can be tried again once more have come.
 */
#pragma once
#include <string>
#include <vector>

#include "engine/tuloheadersParse.h"
#include "WireBytes.h"

namespace zul::test {

// A connection without a socket: records what the parse step touches.
struct FakeParseContext : ParseContext {
  bool loggedIn = false;
  bool inRoom = false;
  std::string userId = "alice";
  uint32_t now = 4242;
  uint32_t checkTick = 0;
  // -1 lies outside uint8_t, so a value never set differs from a reported 0.
  int videoBase = -1;
  int32_t readBytes = 0;
  int presence = -1;
  int pageNo = -1, pageLast = -1;
  std::vector<std::string> log;

  bool LoggedIn() const override { return loggedIn; }
  bool InRoom() const override { return inRoom; }
  std::string UserID() const override { return loggedIn ? userId : ""; }
  std::string PeerAddress() const override { return "10.0.0.9"; }
  uint32_t Now() const override { return now; }
  void SetCheckTick(uint32_t t) override { checkTick = t; }
  void SetVideoBase(uint8_t s) override { videoBase = s; }
  void AddReadBytes(int32_t n) override { readBytes += n; }
  void SetPresenceState(uint8_t s) override { presence = s; }
  void SetPageRange(uint8_t a, uint8_t b) override { pageNo = a; pageLast = b; }
  void LogLine(const std::string& t) override { log.push_back(t); }
};

// One turn of the caller's protocol: Mark, parse, Restore on failure.
inline bool ParseOnce(TRingStream& ring, ParseContext& ctx) {
  // Only the reply and the message start afresh; the log, readBytes and the other recorded fields
  // carry over from turn to turn.
  ctx.Send.Clear();
  ctx.CurrentMessage.reset();
  ring.Mark();
  const bool ok = ParseMessage(ring, ctx);
  if (!ok) ring.Restore();
  return ok;
}

inline void Feed(TRingStream& ring, const Wire& w) {
  ring.Write(w.b.data(), static_cast<int32_t>(w.b.size()));
}

}  // namespace zul::test
