/*
 * Turns plain arguments into message records: a builder wraps its fields in a body that the
 * encoder later visits to write the bytes. The body is const and held by a shared pointer, so a
 * record can sit in several queues unchanged. Shared buffers are never left null here, because the
 * encoder and the size helpers at the end dereference them unchecked. The page frame builder sets
 * no body and follows the path of a relayed client frame.
 */
#include "protocol/ServerMessages.h"

#include <memory>
#include <utility>

#include "protocol/Codes.h"

namespace zul::protocol {

namespace {

MessagePtr Compose(uint8_t code, ServerBody body) {
  auto m = NewMessage(code);
  m->Body = std::make_shared<const ServerBody>(std::move(body));
  return m;
}

}  // namespace

MessagePtr RoleChangeMessage(uint8_t code, uint8_t seat) {
  return Compose(code, RoleChange{seat});
}

MessagePtr CountedTextMessage(uint8_t code, const std::string& text) {
  return Compose(code, CountedNotice{text});
}

MessagePtr RoomViewMessage(uint8_t code, uint8_t kind, Bytes figures) {
  return Compose(code, RoomView{kind, std::move(figures)});
}

MessagePtr LineListMessage(uint8_t code, SharedBytes lines) {
  if (!lines) lines = std::make_shared<const Bytes>();
  return Compose(code, LineList{std::move(lines)});
}

MessagePtr FriendListMessage(uint8_t code, const std::string& lines) {
  return LineListMessage(code, std::make_shared<const Bytes>(lines.begin(), lines.end()));
}

// Up to 99,999 bytes fit: the 100,004 of the send buffer less the code and the int32 length. The
// encoder refuses a longer list instead of cutting it.
MessagePtr RoomListMessage(SharedBytes lines) {
  if (!lines) lines = std::make_shared<const Bytes>();
  return Compose(MSG_ROOM_LIST, RoomListing{std::move(lines)});
}

MessagePtr MemberLeftMessage(uint8_t seat, uint8_t floor, uint8_t presenter, uint8_t host,
                             uint8_t members) {
  return Compose(MSG_MEMBER_LEFT, MemberLeft{{seat, floor, presenter, host, members}});
}

MessagePtr MemberJoinedMessage(uint8_t seat, uint8_t clientType, const std::string& userId) {
  return Compose(MSG_MEMBER_JOINED, MemberJoined{seat, clientType, userId});
}

// The encoder sends the frame's own bytes; `code` only decides which recipients may get them.
MessagePtr WholeFrameMessage(uint8_t code, SharedBytes frame) {
  if (!frame) frame = std::make_shared<const Bytes>();
  return Compose(code, WholeFrame{std::move(frame)});
}

MessagePtr PrivateTextMessage(const std::string& sender, const std::string& recipient,
                              const std::string& text) {
  return Compose(MSG_TEXT_MESSAGE,
                 PrivateText{sender, recipient, text});
}

MessagePtr InvitationMessage(uint8_t value, const std::string& senderId,
                             const std::string& password) {
  return Compose(MSG_INVITATION, InvitationNotice{value, senderId, password});
}

MessagePtr PresenceMessage(uint8_t code, uint8_t state, const std::string& id) {
  // Tested before the body is made: Text8 would cut a 300-byte id to its first 44 bytes and a
  // different id would go out.
  if (id.size() > 253) return nullptr;
  return Compose(code, PresenceNotice{state, id});
}

MessagePtr RoomClosedMessage() { return Compose(MSG_ROOM_CLOSED, RoomClosed{}); }

MessagePtr VideoSlotMessage(uint8_t slot, uint8_t seat) {
  return Compose(CMD_VIDEO_SLOT, VideoSlotChange{slot, seat});
}

MessagePtr PageFrameMessage(uint8_t code, SharedBytes block) {
  auto m = NewMessage(code);
  m->Data = DataBlock(std::move(block));
  // Must match the block, as the encoder refuses a count longer than the data.
  m->LongValue = static_cast<int32_t>(m->Data.size());
  return m;
}

// Measures the whole buffer: a line list of 70,000 bytes gives 70,000 here but 4,464 in
// DirectoryLength.
size_t HeldBytes(const Message& m) {
  if (!m.Body) return m.Data.size();
  if (const auto* list = std::get_if<LineList>(m.Body.get())) return list->Lines->size();
  if (const auto* rooms = std::get_if<RoomListing>(m.Body.get())) return rooms->Lines->size();
  if (const auto* whole = std::get_if<WholeFrame>(m.Body.get())) return whole->Frame->size();
  return 0;  // the rest hold what they send
}

uint16_t DirectoryLength(const Message& m) {
  const auto* list = m.Body ? std::get_if<LineList>(m.Body.get()) : nullptr;
  return list ? static_cast<uint16_t>(list->Lines->size()) : 0;
}

}  // namespace zul::protocol
