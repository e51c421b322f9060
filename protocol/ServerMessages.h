#pragma once
// Builders of the messages the server composes: each makes a record under its code with
// its typed body (protocol/ServerBodies.h). A text longer than its one-byte length field is
// cut as the body is made, to its length modulo 256, which is what the field has always said.
#include <cstdint>
#include <string>

#include "common/Bytes.h"
#include "protocol/Message.h"

namespace zul::protocol {

// 1, 104, 105.
MessagePtr RoleChangeMessage(uint8_t code, uint8_t seat);
// 161, 162, 164, 167, 168, 170.
MessagePtr CountedTextMessage(uint8_t code, const std::string& text);
// 101, 109; `figures` is empty for an empty room.
MessagePtr RoomViewMessage(uint8_t code, uint8_t kind, Bytes figures);
// 140 (the directory; null is an empty one), 156, 169.
MessagePtr LineListMessage(uint8_t code, SharedBytes lines);
MessagePtr FriendListMessage(uint8_t code, const std::string& lines);
// 102.
MessagePtr RoomListMessage(SharedBytes lines);
// 103: the leaver's seat, floor, presenter, host, members left.
MessagePtr MemberLeftMessage(uint8_t seat, uint8_t floor, uint8_t presenter, uint8_t host,
                             uint8_t members);
// 110.
MessagePtr MemberJoinedMessage(uint8_t seat, uint8_t clientType, const std::string& userId);
// 129, 131, 251, or any frame already encoded; `code` is the frame's first byte.
MessagePtr WholeFrameMessage(uint8_t code, SharedBytes frame);
// 132.
MessagePtr PrivateTextMessage(const std::string& sender, const std::string& recipient,
                              const std::string& text);
// 165.
MessagePtr InvitationMessage(uint8_t value, const std::string& senderId,
                             const std::string& password);
// 183: null when the id is longer than 253 bytes, which the notice could not count beside
// its state and length bytes.
MessagePtr PresenceMessage(uint8_t code, uint8_t state, const std::string& id);
// 184.
MessagePtr RoomClosedMessage();
// 208.
MessagePtr VideoSlotMessage(uint8_t slot, uint8_t seat);
// 73 (a room's event log, sent to a joiner): a page frame's layout, built as one.
MessagePtr PageFrameMessage(uint8_t code, SharedBytes block);

// The length field 140 goes out with (its directory's size modulo 65,536).
uint16_t DirectoryLength(const Message& m);

// The bytes a record keeps alive: its relayed block, or its body's buffer (which a field
// too narrow for it may send only part of).
size_t HeldBytes(const Message& m);

}  // namespace zul::protocol
