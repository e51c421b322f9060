// Throughput of the wire protocol, both directions, on a room's usual traffic: chat lines,
// 1 KB audio frames and 8 KB page frames.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "protocol/Codes.h"
#include "protocol/ReceiveRing.h"
#include "protocol/ServerMessageEncoder.h"
#include "protocol/NullDecodeContext.h"

namespace zul {
using namespace zul::protocol;
namespace {

// One round of the mix: media frames dominate, pages and chat come now and then.
constexpr int kMediaPerRound = 16;
constexpr int kPagesPerRound = 2;
constexpr int kChatsPerRound = 4;

std::vector<MessagePtr> QueuedMix() {
  std::vector<MessagePtr> mix;
  auto media = std::make_shared<const Bytes>(Bytes(1024, 0x5A));
  auto page = std::make_shared<const Bytes>(Bytes(8192, 0x33));
  for (int i = 0; i < kMediaPerRound; ++i) {
    auto m = NewMessage(CMD_MEDIA_AUDIO);
    m->Data = DataBlock(media);
    m->LongValue = static_cast<int32_t>(media->size());
    mix.push_back(m);
    if (i % (kMediaPerRound / kChatsPerRound) == 0) {
      auto chat = NewMessage(CMD_ROOM_CHAT);
      chat->Text1 = "hello everybody, is the sound alright?!";
      chat->P1 = static_cast<uint8_t>(chat->Text1.size());
      mix.push_back(chat);
    }
    if (i % (kMediaPerRound / kPagesPerRound) == 0) {
      auto p = NewMessage(72);
      p->Data = DataBlock(page);
      p->LongValue = static_cast<int32_t>(page->size());
      mix.push_back(p);
    }
  }
  return mix;
}

void BM_EncodeQueuedMix(benchmark::State& state) {
  const std::vector<MessagePtr> mix = QueuedMix();
  auto out = std::make_unique<SendBuffer>();
  const Recipient member{true, false};
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const MessagePtr& m : mix) {
      EncodeQueued(*m, member, *out);
      bytes += out->Length();
      benchmark::DoNotOptimize(out->data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mix.size()));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_EncodeQueuedMix);

// A member in a room: every frame of the mix becomes a record.
using MemberContext = NullDecodeContext;

// The client sends chat, media and page frames in the same layout the server relays them.
Bytes ClientBytes(const std::vector<MessagePtr>& mix) {
  Bytes wire;
  auto out = std::make_unique<SendBuffer>();
  for (const MessagePtr& m : mix) {
    EncodeQueued(*m, Recipient{true, false}, *out);
    wire.insert(wire.end(), out->data(), out->data() + out->Length());
  }
  return wire;
}

void BM_ParseClientMix(benchmark::State& state) {
  const std::vector<MessagePtr> mix = QueuedMix();
  const Bytes wire = ClientBytes(mix);
  auto ring = std::make_unique<ReceiveRing>();
  auto ctx = std::make_unique<MemberContext>();
  DecodeOutput decoded;
  int64_t messages = 0;
  for (auto _ : state) {
    ring->Write(wire.data(), static_cast<int32_t>(wire.size()));
    for (;;) {
      ring->Mark();
      if (!DecodeClientMessage(*ring, *ctx, decoded)) {
        ring->Restore();
        break;
      }
      ++messages;
      benchmark::DoNotOptimize(decoded.Message.get());
    }
    if (ring->StoredCount() != 0 || decoded.Stop) {
      state.SkipWithError("the mix did not parse whole");
      break;
    }
  }
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_ParseClientMix);

}  // namespace
}  // namespace zul

BENCHMARK_MAIN();
