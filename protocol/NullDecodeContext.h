#pragma once
// A decode context with no connection behind it, for driving the decoder alone (fuzzing,
// benchmarks): it says whether the user is logged in and in a room, and drops the rest.
#include "protocol/ClientMessageDecoder.h"

namespace zul::protocol {

class NullDecodeContext : public DecodeContext {
 public:
  bool loggedIn = true;
  bool inRoom = true;

  bool LoggedIn() const override { return loggedIn; }
  bool InRoom() const override { return inRoom; }
  std::string UserID() const override { return "user"; }
  std::string PeerAddress() const override { return "127.0.0.1"; }
  void AddReadBytes(int32_t) override {}
  void LogLine(const std::string&) override {}
};

}  // namespace zul::protocol
