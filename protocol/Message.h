#pragma once
// The in-memory protocol message and the types its fields use.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "common/Bytes.h"
#include "protocol/ServerBodies.h"

namespace zul::protocol {

// A message's payload block. Who owns it is part of its type: either the record itself
// (Bytes) or a shared immutable buffer whose other holders outlive nothing of the record.
class DataBlock {
 public:
  DataBlock() = default;
  explicit DataBlock(Bytes owned) : v_(std::move(owned)) {}
  explicit DataBlock(SharedBytes shared) : v_(std::move(shared)) {}

  bool empty() const { return size() == 0; }
  size_t size() const;
  const uint8_t* data() const;
  bool isShared() const { return std::holds_alternative<SharedBytes>(v_); }
  bool isOwned() const { return std::holds_alternative<Bytes>(v_); }
  // The owned bytes, for building a record; null when the block is shared or absent.
  Bytes* owned() { return std::get_if<Bytes>(&v_); }
  // Turns an owned block into a shared one (no copy) and returns the shared buffer.
  SharedBytes share();
  void reset() { v_ = std::monostate{}; }

 private:
  std::variant<std::monostate, Bytes, SharedBytes> v_;
};

// The record every command is decoded into and every queued message is encoded from.
// A decoded request, and a client frame relayed as it came, carries its fields in
// P1..Text3, LongValue and Data (protocol/Requests.h names them per command); a message the
// server composes carries them in Body instead (protocol/ServerMessages.h builds them). The
// body is held by pointer, set once by its builder: a relayed media frame, the bulk of all
// records, carries no room for one.
struct Message {
  int32_t LongValue = 0;
  uint8_t Command = 0;
  uint8_t P1 = 0;
  uint8_t P2 = 0;
  uint8_t P3 = 0;
  std::string Text1;
  std::string Text2;
  std::string Text3;
  DataBlock Data;
  std::shared_ptr<const ServerBody> Body;  // null: relayed as it came
  // What each queue holding the record counts for it (state/Outbox.h); worked out when it is
  // first queued, 0 until then.
  int32_t QueuedCost = 0;
};

// Records are held by one owner at a time, or by several queues (shared messages, page
// frames kept by a room); the pointer keeps a record valid for whoever still holds it.
using MessagePtr = std::shared_ptr<Message>;

inline MessagePtr NewMessage(uint8_t command) {
  auto m = std::make_shared<Message>();
  m->Command = command;
  return m;
}

}  // namespace zul::protocol
