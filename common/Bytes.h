#pragma once
// Byte buffers and the little-endian writes every frame and file record uses.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zul {

using Bytes = std::vector<uint8_t>;
// An immutable buffer with several holders (a room's pages, documents and event log, the
// prebuilt user list, the account directory). A queued message that holds one keeps it
// alive after its owner has replaced or dropped its own reference.
using SharedBytes = std::shared_ptr<const Bytes>;

inline void AppendI32(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

inline void StoreU16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreI32(uint8_t* at, int32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

inline void AppendI64(Bytes& b, int64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

inline int32_t LoadI32(const uint8_t* at) {
  return static_cast<int32_t>(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
                              uint32_t(at[3]) << 24);
}

inline int64_t LoadI64(const uint8_t* at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | at[i];
  return static_cast<int64_t>(v);
}

}  // namespace zul
