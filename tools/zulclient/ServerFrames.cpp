/*
 * Finds where each server message ends and reads values out of its body. The stream has no common
 * length field, so FrameLength picks the layout by the code byte and works out the size from the
 * counts inside. Its result is a length, 0 for "read more" or -1 for "cannot go on", and the
 * helpers pass 0 and -1 straight through. Frame offsets start after the code byte, so they are one
 * less than the offsets used in FrameLength.
 */
#include "zulclient/ServerFrames.h"

namespace zul::client {
namespace {

// The top byte is widened to unsigned before the shift, so a value of 128 or more does not run
// into the sign bit of an int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

long FrameLength(const uint8_t* d, size_t n) {
  if (n < 1) return 0;
  // Gives k once that many bytes are there and 0 before, so a partial message is measured afresh
  // when more arrives.
  auto need = [&](size_t k) -> long { return n >= k ? long(k) : 0; };
  // A counted text at offset `at`.
  auto counted = [&](size_t at) -> long { return n > at ? need(at + 1 + d[at]) : 0; };
  // An int32 length at `at` followed by its block.
  auto block32 = [&](size_t at) -> long {
    if (n < at + 4) return 0;
    const int32_t len = int32_t(Le32(d + at));
    // A negative length cannot be skipped over, so the stream counts as unreadable.
    return len < 0 ? -1 : need(at + 4 + size_t(len));
  };
  auto block16 = [&](size_t at) -> long {
    return n < at + 2 ? 0 : need(at + 2 + size_t(d[at] | d[at + 1] << 8));
  };
  const uint8_t c = d[0];
  if (c >= 57 && c <= 69) return need(5);
  if (c == 70) return counted(5);
  if ((c >= 71 && c <= 75) || (c >= 137 && c <= 139) || c == 102) return block32(1);
  switch (c) {
    case 0: {  // login reply
      // counted returns the offset just past a text, which is where the next one begins. With
      // texts of 3 and 2 bytes, a is 39, b is 42 and the message is 50 bytes long.
      const long a = counted(35);
      if (a <= 0) return a;
      const long b = counted(size_t(a));
      return b <= 0 ? b : need(size_t(b) + 8);
    }
    case 1: case 104: case 105: case 107: case 124: case 253: return need(2);
    case 2: case 129: case 150: case 161: case 162: case 164: case 166: case 167:
    case 168: case 170:
      return counted(1);
    case 100: case 126: case 208: return need(3);
    case 101: case 109: return block16(2);
    case 103: return need(6);
    case 108: case 112: case 144: case 149: case 163: case 184: case 190: case 191:
    case 192: case 193:
      return 1;
    case 110: return counted(3);
    case 125: case 186: case 202: return need(9);
    case 131: case 140: case 156: case 169: case 212: return block16(1);
    case 132: {
      const long a = counted(1);
      if (a <= 0) return a;
      const long b = counted(size_t(a));
      return b <= 0 ? b : counted(size_t(b));
    }
    case 147: return need(4);
    case 148: return block32(2);
    // Both counts stand ahead of their data: 5 and 7 make 4 + 5 + 7 = 16 bytes.
    case 165: return n < 4 ? 0 : need(4 + size_t(d[2]) + d[3]);
    case 183: return counted(2);
    case 210: return need(10);
    case 251: return need(13);
    case 254: return n < 6 ? 0 : need(6 + Le32(d + 2));
    default: return -1;
  }
}

// U8 gives 0 past the end of the body, so a short body reads as if filled up with zeros.
int32_t Frame::I32(size_t at) const {
  return int32_t(uint32_t(U8(at)) | uint32_t(U8(at + 1)) << 8 | uint32_t(U8(at + 2)) << 16 |
                 uint32_t(U8(at + 3)) << 24);
}

int64_t Frame::I64(size_t at) const {
  // Each half passes through uint32_t; a negative low half would otherwise spread its sign over
  // the high half.
  return int64_t(uint64_t(uint32_t(I32(at))) | uint64_t(uint32_t(I32(at + 4))) << 32);
}

std::string Frame::Text(size_t at) const {
  const size_t n = U8(at);
  if (at + 1 >= Body.size()) return {};
  // A count that reaches past the body is cut at its end: a count of 10 with 4 bytes left gives 4
  // characters.
  return std::string(Body.begin() + long(at + 1), Body.begin() + long(std::min(Body.size(), at + 1 + n)));
}

std::vector<uint8_t> Frame::Block() const {
  // A body of four bytes or fewer holds no block data, and the result is empty.
  return Body.size() > 4 ? std::vector<uint8_t>(Body.begin() + 4, Body.end()) : std::vector<uint8_t>{};
}

}  // namespace zul::client
