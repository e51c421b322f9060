// Random byte streams through the connection's decode protocol: write what fits, then
// Mark / DecodeClientMessage / Restore until nothing more is taken, as a connection turn does.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocol/NullDecodeContext.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto ring = std::make_unique<zul::protocol::ReceiveRing>();
  ring->Clear();
  zul::protocol::NullDecodeContext ctx;
  zul::protocol::DecodeOutput out;
  if (size < 2) return 0;
  // The first byte picks the connection's state and the segment size.
  ctx.loggedIn = data[0] & 1;
  ctx.inRoom = data[0] & 2;
  const size_t segment = 1 + (data[0] >> 2) * 16;
  data++, size--;
  while (size > 0 && !out.Stop) {
    const size_t n = std::min(segment, size);
    if (static_cast<int32_t>(n) >= ring->FreeCount()) break;
    ring->Write(data, static_cast<int32_t>(n));
    data += n, size -= n;
    for (;;) {
      ring->Mark();
      const bool ok = zul::protocol::DecodeClientMessage(*ring, ctx, out);
      if (!ok) {
        ring->Restore();
        break;
      }
      if (out.Message && out.Message->Command == 141) ctx.loggedIn = true;
    }
  }
  return 0;
}
