#pragma once
// Named views of the decoded record, one per request, so a handler reads `Capacity()`, not
// the generic field it travels in. Each view borrows the record it is given.
#include <algorithm>
#include <cstdint>
#include <string>

#include "protocol/Message.h"

namespace zul::protocol {

struct LoginRequest {
  const Message& m;
  const std::string& Id() const { return m.Text1; }
  const std::string& Password() const { return m.Text2; }
  uint8_t ClientType() const { return m.P1; }
  int32_t Version() const { return m.LongValue; }
};

struct CreateAccountRequest {
  const Message& m;
  const std::string& Id() const { return m.Text1; }
  const std::string& Password() const { return m.Text2; }
  const std::string& Email() const { return m.Text3; }
};

// 188 (is this id taken) and 210 (the balance of this id).
struct IdRequest {
  const Message& m;
  const std::string& Id() const { return m.Text1; }
};

struct ResellerLoginRequest {
  const Message& m;
  const std::string& Key() const { return m.Text1; }
  const std::string& Password() const { return m.Text2; }
};

struct ResellerSettingsRequest {
  const Message& m;
  bool SwitchOn() const { return m.P1 == 1; }
  const std::string& Settings() const { return m.Text1; }
};

// 100 makes a room; 150 changes the sender's room with the same fields.
struct RoomSetupRequest {
  const Message& m;
  const std::string& Title() const { return m.Text1; }
  uint8_t Capacity() const { return m.P1; }
  uint8_t Kind() const { return m.P2; }
  uint8_t HostPays() const { return m.P3; }
  const std::string& Password() const { return m.Text2; }
};

struct EnterRoomRequest {
  const Message& m;
  int32_t RoomNo() const { return m.P1 + 1; }  // the client counts rooms from 0
  const std::string& Password() const { return m.Text1; }
};

struct RoomPreviewRequest {
  const Message& m;
  uint8_t RoomNo() const { return m.P1; }
};

// 1, 104, 105: who holds the floor, presents or hosts.
struct RoleRequest {
  const Message& m;
  uint8_t Seat() const { return m.P1; }
};

struct InviteRequest {
  const Message& m;
  uint8_t Value() const { return m.P1; }
  const std::string& TargetId() const { return m.Text1; }
};

struct VideoSlotRequest {
  const Message& m;
  uint8_t Slot() const { return m.P1; }
  uint8_t Seat() const { return m.P2; }
};

// 118: the first seat whose video the sender wants.
struct VideoBaseRequest {
  const Message& m;
  uint8_t Seat() const { return m.P1; }
};

// 161 adds, 162 deletes, 170 asks to become a friend: the id the command names.
struct FriendRequest {
  const Message& m;
  const std::string& FriendId() const { return m.Text1; }
};

struct NicknameRequest {
  const Message& m;
  const std::string& Nickname() const { return m.Text1; }
};

// 132: a text from one user to another; the recipient gets these three texts as they came.
struct TextMessageRequest {
  const Message& m;
  const std::string& SenderId() const { return m.Text1; }
  const std::string& RecipientId() const { return m.Text2; }
  const std::string& Text() const { return m.Text3; }
};

struct PresenceRequest {
  const Message& m;
  uint8_t State() const { return m.P1; }
};

// 57..70: a value for the room, and with 70 a text (its length travels in P1).
struct RoomEventRequest {
  const Message& m;
  int32_t Value() const { return m.LongValue; }
  uint8_t TextLength() const { return m.P1; }
  const std::string& Text() const { return m.Text1; }
};

// 71 and 74 start a page upload and name the sender's page range.
struct PageStartRequest {
  const Message& m;
  uint8_t FirstPage() const { return m.P2; }
  uint8_t LastPage() const { return m.P3; }
};

// 201: a refill ticket's code.
struct RedeemTicketRequest {
  const Message& m;
  const std::string& Code() const { return m.Text1; }
};

// Undoes the client's scrambling of an order block: the first five bytes are the key, and
// text byte j is block byte j + 5 minus key byte j mod 5, modulo 256. Five bytes or fewer
// hold no text.
inline std::string Unscramble(const uint8_t* block, size_t n) {
  std::string text;
  for (size_t j = 0; j + 5 < n; ++j)
    text += static_cast<char>(static_cast<uint8_t>(block[j + 5] - block[j % 5]));
  return text;
}

// 203: a card order, scrambled.
struct CreditOrderRequest {
  const Message& m;
  std::string OrderText() const {
    const size_t n = std::min(m.Data.size(), m.LongValue < 0 ? size_t(0) : size_t(m.LongValue));
    return Unscramble(m.Data.data(), n);
  }
};

}  // namespace zul::protocol
