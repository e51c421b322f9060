// Random byte streams through the connection's parse protocol: write what fits, then
// Mark / ParseMessage / Restore until nothing more is taken, as a connection turn does.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/tuloheadersParse.h"

namespace {

struct Context : zul::ParseContext {
  bool loggedIn = false;
  bool inRoom = false;
  bool LoggedIn() const override { return loggedIn; }
  bool InRoom() const override { return inRoom; }
  std::string UserID() const override { return "fuzz"; }
  std::string PeerAddress() const override { return "127.0.0.1"; }
  uint32_t Now() const override { return 1; }
  void SetCheckTick(uint32_t) override {}
  void SetVideoBase(uint8_t) override {}
  void AddReadBytes(int32_t) override {}
  void SetPresenceState(uint8_t) override {}
  void SetPageRange(uint8_t, uint8_t) override {}
  void LogLine(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto ring = std::make_unique<zul::TRingStream>();
  ring->Clear();
  Context ctx;
  if (size < 2) return 0;
  // The first byte picks the connection's state and the segment size.
  ctx.loggedIn = data[0] & 1;
  ctx.inRoom = data[0] & 2;
  const size_t segment = 1 + (data[0] >> 2) * 16;
  data++, size--;
  while (size > 0 && !ctx.StopFlag) {
    const size_t n = std::min(segment, size);
    if (static_cast<int32_t>(n) >= ring->FreeCount()) break;
    ring->Write(data, static_cast<int32_t>(n));
    data += n, size -= n;
    for (;;) {
      ctx.Send.Clear();
      ctx.CurrentMessage.reset();
      ring->Mark();
      const bool ok = zul::ParseMessage(*ring, ctx);
      if (!ok) {
        ring->Restore();
        break;
      }
      if (ctx.CurrentMessage && ctx.CurrentMessage->Command == 141) ctx.loggedIn = true;
    }
  }
  return 0;
}
