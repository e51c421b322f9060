#pragma once
// The fixed-width writes every byte sink shares, made over the sink's own Raw, so the byte
// order of a field is written in one place.
#include <cstdint>

#include "common/Bytes.h"

namespace zul::protocol {

template <class Sink>
class ByteWrites {
 public:
  void Byte(uint8_t v) { sink().Raw(&v, 1); }
  void U16(uint16_t v) {
    uint8_t b[2];
    StoreU16(b, v);
    sink().Raw(b, 2);
  }
  void I32(int32_t v) {
    uint8_t b[4];
    StoreI32(b, v);
    sink().Raw(b, 4);
  }

 private:
  Sink& sink() { return static_cast<Sink&>(*this); }
};

}  // namespace zul::protocol
