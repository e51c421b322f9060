#pragma once
// The bytes the server writes to a client: queued messages encoded from their record, and
// the direct replies a connection writes while handling a command. Plain C++, no Qt.
//
// Ownership after encoding. Encoding only reads the record; who lets go of what is the
// caller's business, by kind:
//  - Records are MessagePtr (shared_ptr); the queue that popped one drops its pointer once
//    the bytes are written, and an owned Data block goes with the record.
//  - Media frames and room blocks (137..139, 148) sit in several queues at once as one
//    record; it and its block go with the last queue or connection still holding it.
//  - Page frames (71..75) and documents held by a room, the room's media header (73), the
//    prebuilt frames (129, 131, 251), the room list (102) and the line lists (140, 156, 169)
//    carry SharedBytes: the block stays with its owner, and a queued copy keeps it alive
//    only until it is written.
#include <array>
#include <cstdint>
#include <string>

#include "common/Money.h"
#include "protocol/SendBuffer.h"
#include "protocol/Message.h"
#include "protocol/ServerMessages.h"

namespace zul::protocol {

// What the encoder needs to know of the receiving user, taken when the message is popped.
struct Recipient {
  bool InRoom;         // RoomNo is not 0
  bool LobbyMediaOff;  // the user does not want media frames while in the lobby
};

// Clears `out` and writes the queued message `m` for recipient `r`. Returns false, with
// `out` left empty, when the message produces no bytes: room events and page frames to a
// user outside a room, media frames to a lobby user who turned them off, 150 and codes
// with no queued form, a block length that is negative or longer than the block, and a
// message that would not fit the send buffer.
//
// With `tail`, the relayed block of 71..75, 137..139 and 148 is not copied: `out` holds the
// bytes before it and `tail` points into the record's block, which the caller writes next
// (so one frame sent to many members is never copied per member).
struct QueuedTail {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
};
bool EncodeQueued(const Message& m, const Recipient& r, SendBuffer& out,
                  QueuedTail* tail = nullptr);

// The bytes EncodeQueued writes for `m` to a member of a room (the most any recipient is
// sent of it), relayed block included; 0 when it has no queued form. Copies nothing.
size_t QueuedSize(const Message& m);

// What EncodeQueued writes for `m` to a member of a room, as bytes of their own (a frame
// handed to another instance); empty when it has no queued form.
Bytes EncodeWhole(const Message& m);

// Direct replies. Each clears `out`, then writes the whole reply.

// 0: slot (low 8 bits), plan, the four prices (AChat, AConference, VChat, VConference),
// an empty counted display name, counted nickname, balance.
void ReplyLoginOk(SendBuffer& out, int32_t slotId, uint8_t plan,
                  const std::array<Money, 4>& prices, const std::string& nickName,
                  Money balance);
// The replies that are a code byte alone (108, 112, 144, 149, 163, 190..193).
void ReplyCode(SendBuffer& out, uint8_t code);
// 107, 124: code and a reason byte.
void ReplyReason(SendBuffer& out, uint8_t code, uint8_t reason);
// 126: reason, then a filler byte 0.
void ReplyMakeFailed(SendBuffer& out, uint8_t reason);
// 100: the new room's number and the maker's seat.
void ReplyRoomMade(SendBuffer& out, uint8_t roomNo, uint8_t seat);
// 125, 186, 202: code and an amount.
void ReplyMoney(SendBuffer& out, uint8_t code, Money amount);
// 150, 161, 162, 166: code and a counted text.
void ReplyCounted(SendBuffer& out, uint8_t code, const std::string& text);
// 210: found flag and the balance (0 when not found).
void ReplyBalanceInfo(SendBuffer& out, bool found, Money balance);
// 212: uint16 length (modulo 65,536) and that many bytes of the id lines.
void ReplyOnlineList(SendBuffer& out, const std::string& text);
// 253: the byte 209.
void ReplyResellerSet(SendBuffer& out);
// 254: byte 0, uint32 length, the text. A text too long for the buffer raises
// SendBufferOverflow with `out` left empty.
void ReplyResellerOk(SendBuffer& out, const std::string& text);
// 132 as a direct reply: the same bytes as the queued one a PrivateTextMessage makes
// (nothing for any other record).
void ReplyTextMessage(SendBuffer& out, const Message& m);

}  // namespace zul::protocol
