#pragma once
// Expected server bytes for the encoder tests: little-endian fields, texts, patterns, and
// records whose length fields agree with their block.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Message.h"
#include "protocol/SendBuffer.h"
#include "protocol/ServerMessageEncoder.h"
#include "protocol/ServerMessages.h"

namespace zul::test {
using namespace zul::protocol;

using ByteList = std::vector<uint8_t>;

inline constexpr Recipient InRoom{true, false};
inline constexpr Recipient Lobby{false, false};
inline constexpr Recipient LobbyNoMedia{false, true};

inline ByteList Written(const SendBuffer& out) {
  return ByteList(out.data(), out.data() + out.Length());
}

inline ByteList Cat(std::initializer_list<ByteList> parts) {
  ByteList all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline ByteList Str(const std::string& s) { return ByteList(s.begin(), s.end()); }

inline ByteList Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

inline ByteList Le64(int64_t v) {
  ByteList b;
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(static_cast<uint64_t>(v) >> (8 * i)));
  return b;
}

inline ByteList Pattern(size_t n) {
  ByteList b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 1);
  return b;
}

inline Message Msg(uint8_t code) {
  Message m;
  m.Command = code;
  return m;
}

// A relayed record whose block length agrees with the block.
inline Message WithData(uint8_t code, ByteList data) {
  Message m = Msg(code);
  m.LongValue = static_cast<int32_t>(data.size());
  m.Data = DataBlock(std::move(data));
  return m;
}

inline SharedBytes Shared(ByteList bytes) {
  return std::make_shared<const Bytes>(std::move(bytes));
}

// A SendBuffer is 100 KB: keep them off the stack.
inline std::unique_ptr<SendBuffer> NewBuffer() { return std::make_unique<SendBuffer>(); }

}  // namespace zul::test
