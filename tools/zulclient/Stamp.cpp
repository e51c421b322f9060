/*
 * Turns a Stamp into payload bytes and back. Both builders go through Write, and ReadStamp undoes
 * the same fixed layout, so an offset or the filler formula has to change for writing and reading
 * together.
 */
#include "zulclient/Stamp.h"

#include <chrono>
#include <cstring>

namespace zul::client {
namespace {

constexpr uint8_t Magic[2] = {0x5a, 0xb7};

// Lowest byte first, whatever the host's byte order: 0x0102 in 2 bytes becomes 02 01.
void Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t Get(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

// Filler byte i of a payload: cheap, and different for neighbouring senders and sequences.
uint8_t Fill(const Stamp& s, size_t i) {
  return uint8_t((i * 131) ^ (s.Seq * 7) ^ (s.Sender * 29) ^ s.Stream);
}

// `size` must be at least StampSize, which both callers ensure; the fields take bytes 0 to 18 and
// the filler takes the rest.
void Write(const Stamp& s, uint8_t* p, size_t size) {
  p[0] = Magic[0];
  p[1] = Magic[1];
  Put(p + 2, s.Sender, 2);
  p[4] = s.Stream;
  Put(p + 5, s.Seq, 4);
  Put(p + 9, s.SentNs, 8);
  Put(p + 17, uint16_t(size), 2);  // low 16 bits of the length: a cut payload is seen
  for (size_t i = StampSize; i < size; ++i) p[i] = Fill(s, i);
}

}  // namespace

uint64_t NowNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

Bytes StampedPayload(const Stamp& s, size_t size) {
  Bytes b(size < StampSize ? StampSize : size);
  Write(s, b.data(), b.size());
  return b;
}

std::string StampedText(const Stamp& s, size_t size) {
  // Clamped to 19..255: a request for 5 gives 19 characters, one for 300 gives 255.
  std::string t(size < StampSize ? StampSize : size > 255 ? 255 : size, '\0');
  Write(s, reinterpret_cast<uint8_t*>(t.data()), t.size());
  return t;
}

std::optional<Stamp> ReadStamp(const uint8_t* p, size_t n) {
  if (n < StampSize || p[0] != Magic[0] || p[1] != Magic[1]) return std::nullopt;
  Stamp s;
  s.Sender = uint16_t(Get(p + 2, 2));
  s.Stream = p[4];
  s.Seq = uint32_t(Get(p + 5, 4));
  s.SentNs = Get(p + 9, 8);
  // `n` is masked as the written length was, so 70,000 bytes match a stored 4,464.
  if (Get(p + 17, 2) != (n & 0xffff)) return std::nullopt;
  for (size_t i = StampSize; i < n; ++i)
    if (p[i] != Fill(s, i)) return std::nullopt;
  return s;
}

}  // namespace zul::client
