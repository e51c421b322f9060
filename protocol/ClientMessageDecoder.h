#pragma once
// Cuts one client message out of a connection's receive ring into a Message record. It
// only decodes: what a command does is up to its handler.
#include <cstdint>
#include <string>

#include "protocol/Commands.h"
#include "protocol/Message.h"
#include "protocol/ReceiveRing.h"
#include "protocol/SendBuffer.h"

namespace zul::protocol {

// The largest block a relayed message may announce: it must fit a recipient's send buffer
// with its code byte and length (and the tag byte of 148).
constexpr int32_t MaxRelayBlock = SendBuffer::Size - 5;      // 71..75, 137..139
constexpr int32_t MaxRoomBlock = SendBuffer::Size - 6;       // 148
// A block longer than this can never be stored whole in the ring.
constexpr int32_t MaxRingBlock = ReceiveRing::RingSize - 1000;

// What the decoder needs to know of its connection.
class DecodeContext {
 public:
  virtual ~DecodeContext() = default;

  virtual bool LoggedIn() const = 0;
  virtual bool InRoom() const = 0;              // the current user is in a room
  virtual std::string UserID() const = 0;       // current user's id, empty before login
  virtual std::string PeerAddress() const = 0;
  // The block bytes of a media frame, counted as traffic whether or not it is relayed.
  virtual void AddReadBytes(int32_t n) = 0;
  // Log view and livelog.txt.
  virtual void LogLine(const std::string& text) = 0;
};

// What one decode step leaves for its caller.
struct DecodeOutput {
  // The decoded record; null for a command with nothing to execute (142, 146, a page or
  // media frame from outside a room).
  MessagePtr Message;
  bool Stop = false;        // the connection must end
  bool AckPage = false;     // a page frame was taken: 144 goes out before anything else
  uint8_t LastCommand = 0;  // the last command taken, kept across steps
};

// One attempt; the caller has called Mark and calls Restore when this returns false.
// Clears Message, Stop and AckPage first.
bool DecodeClientMessage(ReceiveRing& ring, DecodeContext& ctx, DecodeOutput& out);

}  // namespace zul::protocol
