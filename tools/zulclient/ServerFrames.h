#pragma once
// Cutting the server's byte stream into messages by their layouts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zul::client {

// Length of the first whole message in [data, data + n), code byte included; 0 while it is
// incomplete; -1 for a code the server never sends. A 70 is taken as value and text: the
// stream does not tell whether its text is there, and the load tools never send one.
long FrameLength(const uint8_t* data, size_t n);

struct Frame {
  uint8_t Code = 0;
  std::vector<uint8_t> Body;  // the bytes after the code

  uint8_t U8(size_t at) const { return at < Body.size() ? Body[at] : 0; }
  int32_t I32(size_t at) const;
  uint16_t U16(size_t at) const { return uint16_t(U8(at) | U8(at + 1) << 8); }
  int64_t I64(size_t at) const;
  // A counted text at `at`.
  std::string Text(size_t at) const;
  // The block of a 71..75, 102, 137..139 message (after its int32 length).
  std::vector<uint8_t> Block() const;
};

}  // namespace zul::client
