#pragma once
// The messages the server composes, one type per layout. Message::Command says which code
// a body goes out under (several codes share a layout); the encoder writes the code, then
// the body's fields in order, each text after its length. A text is cut to its length
// field's width when the body is built (protocol/ServerMessages.h), so what a body holds is
// exactly what is sent (Text8). Relayed client frames have no body: they go out from the record
// they came in.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "common/Bytes.h"

namespace zul::protocol {

// A text as a one-byte length field counts it: cut, when it is made, to its length modulo
// 256, so the length written and the bytes that follow always agree.
class Text8 {
 public:
  Text8() = default;
  Text8(std::string text) : text_(std::move(text)) {  // NOLINT: built from any text
    text_.resize(static_cast<uint8_t>(text_.size()));
  }
  Text8(const char* text) : Text8(std::string(text)) {}  // NOLINT
  const std::string& str() const { return text_; }
  uint8_t size() const { return static_cast<uint8_t>(text_.size()); }

 private:
  std::string text_;
};

// 1, 104, 105: the seat that now holds the floor, presents or hosts.
struct RoleChange {
  uint8_t Seat = 0;
};

// 161, 162, 164, 167, 168, 170: one text counted by a byte (an id, "id:nick", an entry).
struct CountedNotice {
  Text8 Text;
};

// 101 (the room entered), 109 (a preview): the room's kind, then a uint16 length and the
// room's figures and members (nothing for an empty room).
struct RoomView {
  uint8_t Kind = 0;
  Bytes Figures;
};

// 140 (the account directory), 156 (the friend list), 169 (friends on line): a uint16
// length and the lines. Shared: one buffer for every recipient. A buffer longer than the
// field counts goes out cut by its width (modulo 65,536), as the length says.
struct LineList {
  SharedBytes Lines;
};

// 102: an int32 length and the room lines, one buffer shared by every recipient.
struct RoomListing {
  SharedBytes Lines;
};

// 103: the leaver's seat, then floor, presenter and host seats and the members left; no
// length field.
struct MemberLeft {
  std::array<uint8_t, 5> Figures{};
};

// 110: the joiner's seat and client type, and its counted id.
struct MemberJoined {
  uint8_t Seat = 0;
  uint8_t ClientType = 0;
  Text8 UserId;
};

// 129, 131, 251 (and a record relayed from another instance): a whole frame, code byte
// first, written as it is (up to 65,535 bytes, as ever). An empty frame writes nothing.
struct WholeFrame {
  SharedBytes Frame;
};

// 132: sender, recipient and text, each counted by a byte.
struct PrivateText {
  Text8 Sender;
  Text8 Recipient;
  Text8 Text;
};

// 165: the inviter's value byte, both lengths, then the inviter's id and the room password.
struct InvitationNotice {
  uint8_t Value = 0;
  Text8 SenderId;
  Text8 Password;
};

// 183: the user's state and its counted id.
struct PresenceNotice {
  uint8_t State = 0;
  Text8 Id;
};

// 184: the code alone.
struct RoomClosed {};

// 208: a video slot and the seat shown in it (0: none).
struct VideoSlotChange {
  uint8_t Slot = 0;
  uint8_t Seat = 0;
};

// What a composed record is sent as.
using ServerBody =
    std::variant<RoleChange, CountedNotice, RoomView, LineList, RoomListing, MemberLeft,
                 MemberJoined, WholeFrame, PrivateText, InvitationNotice, PresenceNotice,
                 RoomClosed, VideoSlotChange>;

}  // namespace zul::protocol
