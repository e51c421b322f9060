#pragma once
// The bytes of one reply or queued message on their way to the socket.
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/Bytes.h"

namespace zul::protocol {

// Raised instead of ever writing past the end of the buffer.
struct SendBufferOverflow : std::runtime_error {
  SendBufferOverflow() : std::runtime_error("send buffer overflow") {}
};

class SendBuffer {
 public:
  static constexpr int32_t Size = 100004;

  const uint8_t* data() const { return bytes_.data(); }
  int32_t Length() const { return length_; }
  void Clear() { length_ = 0; }
  int32_t Free() const { return Size - length_; }

  void Byte(uint8_t v) { Raw(&v, 1); }
  void U16(uint16_t v) {
    uint8_t b[2];
    StoreU16(b, v);
    Raw(b, 2);
  }
  void I32(int32_t v) {
    uint8_t b[4];
    StoreI32(b, v);
    Raw(b, 4);
  }
  void U32(uint32_t v) { I32(static_cast<int32_t>(v)); }
  void I64(int64_t v) {
    U32(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    U32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  }
  // A counted text: the length modulo 256, then that many bytes.
  void Counted(const std::string& text) {
    const uint8_t n = static_cast<uint8_t>(text.size());
    Byte(n);
    Raw(text.data(), n);
  }
  void Raw(const void* src, size_t n) {
    if (n > static_cast<size_t>(Free())) throw SendBufferOverflow();
    if (n) std::memcpy(bytes_.data() + length_, src, n);
    length_ += static_cast<int32_t>(n);
  }

 private:
  std::array<uint8_t, Size> bytes_{};
  int32_t length_ = 0;
};

}  // namespace zul::protocol
