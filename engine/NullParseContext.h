#pragma once
// A parse context with no connection behind it, for driving the parse step alone (fuzzing,
// benchmarks): it says whether the user is logged in and in a room, and drops the effects.
#include "engine/tuloheadersParse.h"

namespace zul {

class NullParseContext : public ParseContext {
 public:
  bool loggedIn = true;
  bool inRoom = true;

  bool LoggedIn() const override { return loggedIn; }
  bool InRoom() const override { return inRoom; }
  std::string UserID() const override { return "user"; }
  std::string PeerAddress() const override { return "127.0.0.1"; }
  uint32_t Now() const override { return 1; }
  void SetCheckTick(uint32_t) override {}
  void SetVideoBase(uint8_t) override {}
  void AddReadBytes(int32_t) override {}
  void SetPresenceState(uint8_t) override {}
  void SetPageRange(uint8_t, uint8_t) override {}
  void LogLine(const std::string&) override {}
};

}  // namespace zul
