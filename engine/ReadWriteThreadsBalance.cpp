/*
 * Works out what a stay in a room has cost so far and ends the stay when the balance no longer
 * covers it. IdleCheck runs it in the UI thread, and storing the new CheckTick starts the next
 * interval. If the host pays, the host's connection sums everybody's time; otherwise each user is
 * checked alone. The result is left in Send for ProcessStep to write.
 */
#include "engine/Commands.h"
#include "engine/ReadWriteThreads.h"
#include "engine/ServerMessages.h"
#include "engine/Tick.h"
#include "server/ServerContext.h"

namespace zul {
namespace {

// Each started minute is charged in full; an unknown kind costs one coin a minute.
Money Cost(uint32_t ms, uint8_t kind, const std::array<Money, 4>& prices) {
  const Money price = kind < 4 ? prices[kind] : OneCoin;
  // At 59,999 ms one minute is charged, at 60,000 two. A stay of 90,000 ms at two coins a minute
  // costs four.
  return (static_cast<Money>(ms / 60000) + 1) * price;
}

}  // namespace

void TMyReadThread::BalanceCheck(uint32_t now) {
  TArxUser* user = CurrentUser();
  if (!user) return;
  user->RoomMs = TickDiff(now, user->EnterTick);
  user->CheckTick.store(now, std::memory_order_relaxed);
  const int32_t roomNo = user->RoomNo.load(std::memory_order_relaxed);
  if (roomNo == 0) return;
  TArxRoom* room = server_.State().Room(roomNo);
  if (!room) return;

  if (room->HostPays == 1 && room->HostCharged == 0) {
    // Only the host's connection checks; the host pays for everybody.
    if (user->Seat != room->HostSeat) return;
    // Times are added before rounding: three members at 30,000 ms each and no GuestMs make 90,000
    // ms, charged as two minutes, not three.
    uint32_t total = room->GuestMs;
    for (const SlotRef& ref : room->Members)
      if (const TArxUser* m = Follow(ref)) total += m->RoomMs;
    const Money cost = Cost(total, room->Kind, PriceCopy);
    if (cost < user->Balance) {
      ReplyMoney(Send, MSG_RUNNING_COST, cost);
      return;
    }
    // The host can no longer pay: everybody else leaves, then the host.
    std::vector<TArxUser*> guests;
    // Collected first, so that ExitRoom may change Members without upsetting the walk.
    for (const SlotRef& ref : room->Members)
      if (TArxUser* m = Follow(ref); m && m->Seat != room->HostSeat) guests.push_back(m);
    for (TArxUser* g : guests) CallHook(Hooks.ExitRoom, *g);
    try {
      TArxUser* last = nullptr;
      for (const SlotRef& ref : room->Members)
        if ((last = Follow(ref))) break;
      if (last && CallHook(Hooks.ExitRoom, *last)) {
        ReplyMoney(Send, MSG_LEFT_ROOM, last->Balance);
        CallHook(Hooks.AddLog, "Exit Room execute : " + last->UserID + " " +
                                   std::to_string((last->ExitTick - last->EnterTick) / 1000) +
                                   " seconds");
        CallHook(Hooks.UpdateRoomList);
        CallHook(Hooks.BroadcastRoomList);
      }
    } catch (...) {
    }
    return;
  }

  // Unlike the host's check above, a cost equal to the balance still passes here.
  const Money cost = room->HostCharged == 1 ? 0 : Cost(user->RoomMs, room->Kind, PriceCopy);
  if (cost <= user->Balance) {
    ReplyMoney(Send, MSG_RUNNING_COST, cost);
    return;
  }
  CallHook(Hooks.ExitRoom, *user);
  CallHook(Hooks.UpdateRoomList);
  CallHook(Hooks.BroadcastRoomList);
  user->Balance = 0;
  ReplyMoney(Send, MSG_LEFT_ROOM, 0);
}

}  // namespace zul
