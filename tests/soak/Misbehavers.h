#pragma once
// Clients that do their worst while the churn goes on. Each loops until the run stops.
#include <atomic>

#include "soak/SoakShared.h"

namespace zul::soak {

struct MisbehaverCounts {
  std::atomic<long> RandomSessions{0};
  std::atomic<long> MidMessageDrops{0};
  std::atomic<long> HugeBlocksRefused{0};
  std::atomic<long> NegativeBlocksRefused{0};
  std::atomic<long> SlowReaderCut{0};  // times the server disconnected the member that stopped reading
};

// Logs in as `id` and sends random bytes until the server ends the connection; again and again.
void RunRandomBytes(Shared& sh, MisbehaverCounts& n, const std::string& id, uint32_t seed);
// Logs in and then neither reads nor writes until the end.
void RunSilent(Shared& sh, const std::string& id);
// `senderId` makes a room and sends it 8 KB media frames 30 times a second; `readerId` enters
// and never reads. Counts the server's disconnections of the reader, which then comes back.
void RunSlowReader(Shared& sh, MisbehaverCounts& n, const std::string& senderId,
                   const std::string& readerId);
// Logs in and drops the connection in the middle of a message.
void RunMidMessage(Shared& sh, MisbehaverCounts& n, const std::string& id, uint32_t seed);
// Logs in and announces a block that can never be stored (or is over what can be sent).
void RunHugeBlock(Shared& sh, MisbehaverCounts& n, const std::string& id);
// Logs in and announces a negative block length.
void RunNegativeBlock(Shared& sh, MisbehaverCounts& n, const std::string& id);

}  // namespace zul::soak
