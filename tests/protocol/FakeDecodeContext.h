#pragma once
#include <string>
#include <vector>

#include "protocol/ClientMessageDecoder.h"
#include "WireBytes.h"

namespace zul::test {
using namespace zul::protocol;
using namespace zul::protocol;

// A connection without a socket: records what the decoder reports, and keeps its output.
struct FakeDecodeContext : DecodeContext, DecodeOutput {
  bool loggedIn = false;
  bool inRoom = false;
  std::string userId = "alice";
  int32_t readBytes = 0;
  std::vector<std::string> log;

  bool LoggedIn() const override { return loggedIn; }
  bool InRoom() const override { return inRoom; }
  std::string UserID() const override { return loggedIn ? userId : ""; }
  std::string PeerAddress() const override { return "10.0.0.9"; }
  void AddReadBytes(int32_t n) override { readBytes += n; }
  void LogLine(const std::string& t) override { log.push_back(t); }
};

// One turn of the caller's protocol: Mark, decode, Restore on failure.
inline bool DecodeOnce(ReceiveRing& ring, FakeDecodeContext& ctx) {
  ring.Mark();
  const bool ok = DecodeClientMessage(ring, ctx, ctx);
  if (!ok) ring.Restore();
  return ok;
}

inline void Feed(ReceiveRing& ring, const Wire& w) {
  ring.Write(w.b.data(), static_cast<int32_t>(w.b.size()));
}

}  // namespace zul::test
