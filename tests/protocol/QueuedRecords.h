#pragma once
// One record of every queued code: the builder's where the server composes the code, a
// relayed record with consistent fields where a client frame is relayed as it came.
#include <set>

#include "EncoderBytes.h"
#include "protocol/ServerMessages.h"

namespace zul::test {
using namespace zul::protocol;

// Fields every relayed code might read, all consistent, so that only the code decides.
inline Message Relayed(uint8_t code) {
  Message m = WithData(code, {code, 2, 3, 4, 5});
  m.P1 = m.P2 = m.P3 = 1;
  m.Text1 = m.Text2 = m.Text3 = "t";
  return m;
}

// The server's own messages, each as its builder makes it; null for a code it never composes.
inline MessagePtr Composed(uint8_t code) {
  const SharedBytes frame = Shared({code, 2, 3, 4, 5});
  switch (code) {
    case 1: case 104: case 105: return RoleChangeMessage(code, 1);
    case 101: case 109: return RoomViewMessage(code, 1, {2, 3});
    case 102: return RoomListMessage(frame);
    case 103: return MemberLeftMessage(1, 2, 3, 4, 5);
    case 110: return MemberJoinedMessage(1, 1, "t");
    case 129: case 131: case 251: return WholeFrameMessage(code, frame);
    case 132: return PrivateTextMessage("t", "t", "t");
    case 140: case 156: case 169: return LineListMessage(code, frame);
    case 161: case 162: case 164: case 167: case 168: case 170:
      return CountedTextMessage(code, "t");
    case 165: return InvitationMessage(1, "t", "t");
    case 183: return PresenceMessage(183, 1, "t");
    case 184: return RoomClosedMessage();
    case 208: return VideoSlotMessage(1, 1);
    default: return nullptr;
  }
}

// What a client frame relayed as it came is sent as.
inline const std::set<int> kRelayedCodes = {2,  57, 58, 59, 60, 61, 62, 63, 64, 65,  66,  67,  68,
                                     69, 70, 71, 72, 73, 74, 75, 137, 138, 139, 147, 148};

// Every queued record: the builder's where the server composes the code, else a relayed one.
inline Message Plausible(uint8_t code) {
  const MessagePtr m = Composed(code);
  return m ? *m : Relayed(code);
}

}  // namespace zul::test
