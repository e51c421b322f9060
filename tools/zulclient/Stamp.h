#pragma once
// The stamp a load client puts at the front of every payload it sends through a room, so that
// a receiver can tell who sent it, in which order, when, and whether it arrived intact.
#include <cstdint>
#include <optional>
#include <string>

#include "zulclient/ClientMessages.h"

namespace zul::client {

struct Stamp {
  uint16_t Sender = 0;  // the sending client's index in its load run
  uint8_t Stream = 0;   // which of the sender's sequences (chat, media, page, ...)
  uint32_t Seq = 0;     // 0, 1, 2, ... per sender and stream
  uint64_t SentNs = 0;  // steady clock of the sending process
};

constexpr size_t StampSize = 19;

uint64_t NowNs();

// A payload of `size` bytes (at least StampSize): the stamp, then a filler that depends on
// the stamp, so a corrupted or misplaced byte is seen.
Bytes StampedPayload(const Stamp& s, size_t size);
// The same as text for chat lines (payloads are single-byte texts; any byte value goes).
std::string StampedText(const Stamp& s, size_t size);

// The stamp of a payload, or nothing when it is not one of ours or any byte is wrong.
std::optional<Stamp> ReadStamp(const uint8_t* data, size_t n);
inline std::optional<Stamp> ReadStamp(const Bytes& b) { return ReadStamp(b.data(), b.size()); }
inline std::optional<Stamp> ReadStamp(const std::string& s) {
  return ReadStamp(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace zul::client
