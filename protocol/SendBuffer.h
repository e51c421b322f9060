#pragma once
// The bytes of one reply or queued message on their way to the socket.
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/Bytes.h"
#include "protocol/ByteWrites.h"

namespace zul::protocol {

// Raised instead of ever writing past the end of the buffer.
struct SendBufferOverflow : std::runtime_error {
  SendBufferOverflow() : std::runtime_error("send buffer overflow") {}
};

// Holds up to Size bytes, but only as much memory as the longest message written since the
// last ReleaseMemory: most replies are a few bytes, and ten thousand idle connections must
// not each keep 100 KB.
class SendBuffer : public ByteWrites<SendBuffer> {
 public:
  static constexpr int32_t Size = 100004;
  static constexpr int32_t FirstCapacity = 256;

  SendBuffer() = default;
  SendBuffer(const SendBuffer& o) { Raw(o.data(), static_cast<size_t>(o.length_)); }
  SendBuffer& operator=(const SendBuffer& o) {
    if (this != &o) {
      Clear();
      Raw(o.data(), static_cast<size_t>(o.length_));
    }
    return *this;
  }

  const uint8_t* data() const { return bytes_.get(); }
  int32_t Length() const { return length_; }
  void Clear() { length_ = 0; }
  int32_t Free() const { return Size - length_; }
  // Memory held now; 0 until the first byte is written.
  int32_t Capacity() const { return capacity_; }
  // An empty buffer lets go of its memory.
  void ReleaseMemory() {
    if (length_ != 0) return;
    bytes_.reset();
    capacity_ = 0;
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
    if (n == 0) return;
    const int32_t need = length_ + static_cast<int32_t>(n);
    if (need > capacity_) Grow(need);
    std::memcpy(bytes_.get() + length_, src, n);
    length_ = need;
  }

 private:
  void Grow(int32_t need) {
    int32_t c = capacity_ ? capacity_ : FirstCapacity;
    while (c < need) c = c > Size / 2 ? Size : c * 2;
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[static_cast<size_t>(c)]);
    if (length_) std::memcpy(bigger.get(), bytes_.get(), static_cast<size_t>(length_));
    bytes_ = std::move(bigger);
    capacity_ = c;
  }

  std::unique_ptr<uint8_t[]> bytes_;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
};

}  // namespace zul::protocol
