#pragma once
// The parse step: cuts one client message out of a connection's ring buffer.
#include <cstdint>
#include <string>

#include "engine/RingStream.h"
#include "engine/SendBuffer.h"
#include "engine/tuloheaders.h"

namespace zul {

// The largest block a relayed message may announce: it must fit a recipient's send buffer
// with its code byte and length (and the tag byte of 148).
constexpr int32_t MaxRelayBlock = SendBuffer::Size - 5;      // 71..75, 137..139
constexpr int32_t MaxRoomBlock = SendBuffer::Size - 6;       // 148
// A block longer than this can never be stored whole in the ring.
constexpr int32_t MaxRingBlock = TRingStream::RingSize - 1000;

// What the parse step may see and touch of its connection. The connection fields are plain
// members; the user-record fields go through the connection, which keeps them safe to
// write from its own thread.
class ParseContext {
 public:
  virtual ~ParseContext() = default;

  virtual bool LoggedIn() const = 0;
  virtual bool InRoom() const = 0;              // the current user's RoomNo is not 0
  virtual std::string UserID() const = 0;       // current user's id, empty before login
  virtual std::string PeerAddress() const = 0;
  virtual uint32_t Now() const = 0;             // millisecond tick
  virtual void SetCheckTick(uint32_t tick) = 0;
  virtual void SetVideoBase(uint8_t seat) = 0;
  virtual void AddReadBytes(int32_t n) = 0;
  virtual void SetPresenceState(uint8_t state) = 0;
  virtual void SetPageRange(uint8_t pageNo, uint8_t pageLast) = 0;
  // Log view and livelog.txt.
  virtual void LogLine(const std::string& text) = 0;

  SendBuffer Send;              // immediate reply of the parse step
  uint8_t StopFlag = 0;
  uint8_t LastCommand = 0;
  MessagePtr CurrentMessage;
};

// One attempt; the caller has called Mark and calls Restore when this returns false.
bool ParseMessage(TRingStream& ring, ParseContext& ctx);

// Commands a connection may send before its user has logged in.
bool AllowedBeforeLogin(uint8_t command);

}  // namespace zul
