// The five-second check that a user in a room can still pay for it.
#include "common/Tick.h"
#include "handlers/CommandTable.h"
#include "handlers/RoomMembers.h"
#include "handlers/StoreRequest.h"
#include "protocol/Codes.h"
#include "protocol/ServerMessageEncoder.h"
#include "server/Billing.h"
#include "server/Rooms.h"
#include "state/Outbox.h"

namespace zul::handlers {

using namespace zul::protocol;
using namespace zul::state;
using server::Services;

namespace {

// 125 with the balance of `who` as the store holds it, once the charges are stored.
void ReplyLeftRoom(Services& s, Session& session, const UserRef& who) {
  AfterCoinWrites(s, session, MSG_LEFT_ROOM, [&session, who] {
    if (const OnlineUser* u = Follow(who)) ReplyMoney(session.Reply, MSG_LEFT_ROOM, u->Balance);
  });
}

// The host pays for everybody, so only the host's connection checks, against the time of
// every member so far.
void CheckHostPaying(Services& s, Session& session, OnlineUser& host, Room& room) {
  if (host.Seat != room.HostSeat) return;
  uint64_t total = room.GuestMs;
  ForMembers(room, nullptr, [&](const OnlineUser& m) { total += m.RoomMs; });
  const Money cost = server::MinuteCost(total, room.Kind, session.PriceCopy);
  if (cost < host.Balance) {
    ReplyMoney(session.Reply, MSG_RUNNING_COST, cost);
    return;
  }
  // The host can no longer pay: everybody else leaves, then the host.
  std::vector<OnlineUser*> guests;
  ForMembers(room, &host, [&](OnlineUser& m) {
    if (m.Seat != room.HostSeat) guests.push_back(&m);
  });
  // Each guest is told its room ended, as when its paying host leaves.
  for (OnlineUser* g : guests)
    if (s.Rooms.ExitRoom(*g)) QueueSend(*g, NewMessage(MSG_ROOM_CLOSED));
  OnlineUser* last = nullptr;
  for (const UserRef& ref : room.Members)
    if ((last = Follow(ref))) break;
  if (last && s.Rooms.ExitAndAnnounce(*last)) ReplyLeftRoom(s, session, last->Slot);
}

}  // namespace

void BalanceCheck(Services& s, Session& session, uint32_t now) {
  OnlineUser* user = session.User();
  if (!user) return;
  user->RoomMs = TickDiff(now, user->EnterTick);
  user->CheckTick = now;
  Room* room = user->HasRoomNumber() ? s.State.RoomAt(user->RoomNo) : nullptr;
  if (!room) return;

  if (room->HostPays == 1 && room->HostCharged == 0) {
    CheckHostPaying(s, session, *user, *room);
    return;
  }
  const Money cost =
      room->HostCharged == 1 ? 0 : server::MinuteCost(user->RoomMs, room->Kind, session.PriceCopy);
  if (cost <= user->Balance) {
    ReplyMoney(session.Reply, MSG_RUNNING_COST, cost);
    return;
  }
  s.Rooms.TakeOut(*user);
  ReplyLeftRoom(s, session, user->Slot);
}

}  // namespace zul::handlers
