#pragma once
// How much may wait for one logged-in client ([Limits] in zul-server.ini): past the cap its
// connection ends; between the marks, flow control holds back the senders that queue for it.
#include <cstdint>

namespace zul {

struct QueueLimits {
  // Queued for the user, and apart from that pending on its socket; one message more ends it.
  int32_t QueuedBytesPerConnection = 16 * 1024 * 1024;
  // Queued and pending past this, a receiver whose socket still takes bytes holds its
  // senders back...
  int32_t HoldBackSendersAboveBytes = 1024 * 1024;
  // ...until it is under this.
  int32_t ResumeSendersBelowBytes = 256 * 1024;

  static constexpr int32_t MinQueuedBytes = 1024 * 1024;
  static constexpr int32_t MaxQueuedBytes = 1024 * 1024 * 1024;
};

// What a user record answers to before a server has set its own.
inline constexpr QueueLimits DefaultQueueLimits{};

}  // namespace zul
