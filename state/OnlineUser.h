#pragma once
// One logged-in user as the server keeps it. Records are created once at start-up and
// recycled; only the main thread touches them.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "common/CaseFold.h"
#include "common/Limits.h"
#include "common/Money.h"
#include "common/QueueLimits.h"
#include "protocol/Message.h"
#include "state/UserRef.h"

namespace zul::state {

class Session;
struct Reseller;

using MessageQueue = std::deque<protocol::MessagePtr>;

struct OnlineUser {
  int32_t SlotID = 0;
  UserRef Slot;                 // the serving connection's current-user cell
  Session* Connection = nullptr;
  std::string UserID;
  std::string Password;         // as typed at login, compared with a room's password
  std::string NickName;
  std::string Email;
  std::string RemoteAddress;
  std::chrono::system_clock::time_point LoginTime;  // shown to the operator
  uint8_t ServicePlan = 0;      // 1 monthly, 2 pay per use
  uint8_t ClientType = 1;
  Reseller* ResellerRecord = nullptr;
  std::string ResellerID;
  Money Balance = 0;
  // Friend id -> nickname, compared without regard to case like every id list.
  std::map<std::string, std::string, NoCaseLess> Friends;
  uint8_t PresenceState = 0;

  // In a room: its number (0 in the lobby), the seat and the time spent.
  int32_t RoomNo = 0;
  uint8_t Seat = 0;
  uint32_t EnterTick = 0;
  uint32_t ExitTick = 0;
  uint32_t RoomMs = 0;
  uint8_t VideoBase = 1;        // the first seat whose video this user wants
  uint8_t LobbyMediaOff = 0;    // no media frames while in the lobby
  uint8_t PageNo = 0;           // the page range of this user's uploads
  uint8_t PageLast = 0;
  uint8_t PageUploaded = 1;     // 0 while a page upload is unfinished
  std::array<uint32_t, PageCount> SeenStamps{};
  // Out of the lobby: in a room, or still holding the number of one that closed under it,
  // which it has yet to leave. Membership is IsMember (state/ForMembers.h).
  bool HasRoomNumber() const { return RoomNo != 0; }

  uint32_t CheckTick = 0;  // the last keep-alive or balance check
  int32_t SentBytes = 0;   // this second's traffic
  int32_t ReadBytes = 0;
  int32_t SentLastSecond = 0;  // the last whole second's, which the connection view shows
  int32_t ReadLastSecond = 0;

  // The three outgoing queues, served urgent first, then send, then bulk (state/Outbox.h).
  MessageQueue UrgentQueue;
  MessageQueue SendQueue;
  MessageQueue BulkQueue;
  // Messages in the three queues.
  int32_t QueuedCount = 0;
  // Payload bytes in the three queues: a client that cannot keep up is let go before its
  // backlog can grow without bound.
  int64_t QueuedBytes = 0;
  // How much may wait for it: its server's, which a reload may change.
  const QueueLimits* Budget = &DefaultQueueLimits;

  // Clears what a recycled record's last holder left that a login starts afresh: reseller,
  // friends, lobby place, traffic, queues, the balance-check tick. Login fills the rest.
  void ResetForLogin();
};

}  // namespace zul::state
