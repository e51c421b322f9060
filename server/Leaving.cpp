/*
 * Settles what a user owes and clears up after it when it leaves a room or the server, and sets
 * the prices used for that. DeleteUser calls ExitRoom for a user still in a room; ExitRoom
 * charges, hands on the user's roles, and either tells the others or has the room closed. Both
 * ways of closing a room go through CloseBooks, which returns it to the free list.
 */
#include <QString>
#include <algorithm>
#include <cfenv>
#include <cmath>

#include "engine/Commands.h"
#include "engine/Tick.h"
#include "server/Queues.h"
#include "server/ServerOperations.h"
#include "server/ServerUnit.h"

namespace zul {
namespace {

// Coins in the general number format: no trailing zeros, no thousands separator.
std::string Coins(Money m) {
  return QString::number(static_cast<double>(m) / OneCoin, 'g', 19).toStdString();
}

// A started minute counts in full, and an exact minute already starts the next: 59,999 ms is 1
// minute, 60,000 ms is 2. A kind of 4 or more has no price of its own and costs OneCoin a minute.
Money Minutes(uint64_t ms, uint8_t kind, const std::array<Money, 4>& prices) {
  const auto minutes = static_cast<Money>(ms / 60000 + 1);
  return minutes * (kind < 4 ? prices[kind] : OneCoin);
}

// The null test matters: Follow may give null for a member who is gone, and a null user would then
// match it.
bool IsMember(const TArxRoom& room, const TArxUser* user) {
  return user && std::any_of(room.Members.begin(), room.Members.end(),
                             [&](const SlotRef& r) { return Follow(r) == user; });
}

void RemoveMember(TArxRoom& room, const SlotRef& slot) {
  auto it = std::find(room.Members.begin(), room.Members.end(), slot);
  if (it != room.Members.end()) room.Members.erase(it);
}

}  // namespace

// Unless HostPays is 1, the user pays for its own time. Otherwise the leaving host settles from
// the payer's balance for its own and the guests' time together, while a leaving guest adds its
// RoomMs to GuestMs and is charged nothing.
Money TDeparture::Charge(TArxUser& user, TArxRoom& room, uint32_t now) {
  TDazuvAvadodeForm& form = ops_.Form;
  const auto& prices = form.State().Prices;
  const uint32_t ms = TickDiff(now, user.EnterTick);
  // The payer's record is only trusted while the payer is still in the room.
  TArxUser* payer = IsMember(room, room.Payer) ? room.Payer : nullptr;
  if (room.HostPays != 1) {
    const Money charge = Minutes(ms, room.Kind, prices);
    user.Balance -= charge;
    form.Accounts->SetCoinNotNegative(user.UserID, user.Balance);
    return charge;
  }
  if (user.Seat == room.HostSeat) {
    // Widened before adding so the sum does not wrap at 32 bits. With 100,000 ms for the host and
    // 50,000 for the guests, 150,000 ms makes 3 minutes.
    const Money charge = Minutes(uint64_t(ms) + room.GuestMs, room.Kind, prices);
    room.HostCharged = 1;
    if (payer) {
      payer->Balance -= charge;
      form.Accounts->SetCoinNotNegative(payer->UserID, payer->Balance);
    }
    return charge;
  }
  room.GuestMs += user.RoomMs;
  if (payer) form.Accounts->SetCoinNotNegative(payer->UserID, payer->Balance);
  return 0;
}

// Leaves Members alone: ExitRoom has removed the last member before, CloseRoom clears the list
// after.
void TDeparture::CloseBooks(TArxRoom& room) {
  TDazuvAvadodeForm& form = ops_.Form;
  TServerState& st = form.State();
  room.InUse = 0;
  st.ActiveRooms.erase(std::remove(st.ActiveRooms.begin(), st.ActiveRooms.end(), &room),
                       st.ActiveRooms.end());
  emit form.roomRowRemoved(room.RoomNo);
  st.FreeRooms.push_back(&room);
  // Queued copies keep their documents until they are written.
  room.Docs.clear();
}

bool TDeparture::ExitRoom(TArxUser& user) {
  TDazuvAvadodeForm& form = ops_.Form;
  TServerState& st = form.State();
  const int32_t roomNo = user.RoomNo;
  if (roomNo < 1) {
    form.AddLog("Can not exit from lobby area");
    return false;
  }
  if (roomNo > st.RoomCount()) {
    form.AddLog("Out of room index :" + std::to_string(roomNo));
    return false;
  }
  TArxRoom& room = *st.Room(roomNo);
  if (room.Kind == 3) {
    try {
      TServerState::CloseSeat(room, user.Seat);
    } catch (...) {
      form.ViewLine("Close Seat Exception");
    }
  }
  const uint32_t now = TickNow();
  user.ExitTick = now;
  Money charge = 0;
  // Done while the user is still seated and listed: a leaving payer must still count as a member,
  // and the seat tells the host from a guest. For other products the charge stays 0.
  if (form.ProductType() == ZUL_SERVICE) charge = Charge(user, room, now);

  user.RoomNo = 0;
  TServerState::ReleaseSeat(user, room);

  if (room.Members.size() == 1) {
    RemoveMember(room, user.Slot);
    CloseBooks(room);
    form.AddLog(form.Log->Stamp().toStdString() + " Close Room 1 " + room.Title);
  } else if (room.Members.size() > 1) {
    RemoveMember(room, user.Slot);
    // The first remaining member takes over just those roles whose seat the leaver held: if the
    // host leaves seat 2 and the first member sits on 5, HostSeat becomes 5.
    if (TArxUser* first = Follow(room.Members.front())) {
      if (user.Seat == room.HostSeat) {
        room.HostSeat = first->Seat;
        room.Host = first;
        room.HostID = first->UserID;
        room.HostName = first->DisplayName;
      }
      if (user.Seat == room.PresenterSeat) {
        if (user.PageUploaded == 0) {
          // The presenter's unfinished upload goes, back to and including its start.
          while (!room.Docs.empty()) {
            const bool start = room.Docs.back()->Command == CMD_PAGE_START;
            room.Docs.pop_back();
            if (start) {
              user.PageUploaded = 1;
              form.AddLog("Last Doc :" + std::to_string(room.Docs.size()));
              break;
            }
          }
        }
        room.PresenterSeat = first->Seat;
        room.Presenter = first;
      }
      if (user.Seat == room.FloorSeat) {
        room.FloorSeat = first->Seat;
        room.FloorHolder = first;
      }
    }
    // Built after the roles have moved, so it carries the new seats and the count without the
    // leaver.
    const Bytes notice{user.Seat, room.FloorSeat, room.PresenterSeat, room.HostSeat,
                       static_cast<uint8_t>(room.Members.size())};
    if (room.HostPays == 1 && room.Payer == &user) {
      CloseRoom(room);
    } else {
      try {
        const auto shared = std::make_shared<const Bytes>(notice);
        for (const SlotRef& ref : room.Members) {
          TArxUser* m = Follow(ref);
          if (!m) continue;
          try {
            auto msg = NewMessage(MSG_MEMBER_LEFT);
            msg->LongValue = 5;
            msg->Data = DataBlock(shared);
            QueueSend(*m, msg);
          } catch (...) {
            form.AddLog("Exit Room : user thread lost :" + m->UserID);
          }
        }
      } catch (...) {
        form.AddLog("Exit Room : Delete bad user ");
        return false;
      }
    }
  }

  ++st.LobbyCount;
  ops_.Presence.BroadcastServerStatus();
  ClearBulkQueue(user);
  form.ViewLine("Charge : " + Coins(charge) + " :" + Coins(user.Balance));
  return true;
}

// Members are told first, as the list is needed for that, and it is emptied last. One failed send
// does not stop the others.
void TDeparture::CloseRoom(TArxRoom& room) {
  TDazuvAvadodeForm& form = ops_.Form;
  try {
    for (const SlotRef& ref : room.Members) {
      TArxUser* m = Follow(ref);
      if (!m) continue;
      try {
        QueueSend(*m, NewMessage(MSG_ROOM_CLOSED));
      } catch (...) {
      }
    }
    CloseBooks(room);
    room.Members.clear();
    form.AddLog(form.Log->Stamp().toStdString() + " Close Room 1 " + room.Title);
  } catch (...) {
  }
}

void TDeparture::SetPrices(float aChat, float aConference, float vChat, float vConference) {
  TDazuvAvadodeForm& form = ops_.Form;
  const float in[4] = {aChat, aConference, vChat, vConference};
  // nearbyint follows the current rounding mode, so the mode is set for the loop and the old one
  // put back. The order of the parameters is the room kind, 0 to 3, by which Minutes looks the
  // price up.
  const int previous = std::fegetround();
  std::fesetround(FE_TONEAREST);  // a half goes to the even neighbour
  for (int i = 0; i < 4; ++i)
    form.State().Prices[i] = static_cast<Money>(std::nearbyint(double(in[i]) * OneCoin));
  std::fesetround(previous);
  try {
    form.PriceStore->WritePrices(form.State().Prices);
  } catch (...) {
  }
}

void TDeparture::DeleteUser(const SlotRef& field) {
  TDazuvAvadodeForm& form = ops_.Form;
  TServerState& st = form.State();
  TArxUser* user = Follow(field);
  if (!user || !st.LookupOnline(user->UserID)) {
    form.AddLog("A client disconnected");
    return;
  }
  form.AddLog(form.Log->Stamp().toStdString() + " " + user->UserID + " disconnected : " +
              user->RemoteAddress);
  // The user leaves its room while still in the online and slot tables; an exception here does not
  // keep it from being removed below.
  if (user->RoomNo > 0) {
    try {
      ExitRoom(*user);
    } catch (...) {
      form.AddLog("except exitroom");
    }
    ops_.Rooms.UpdateRoomList();
    ops_.Rooms.BroadcastRoomList();
  }
  try {
    user->Friends.clear();
    if (user->SlotID >= 1 && user->SlotID <= MaxUsers) st.UserSlots[user->SlotID] = nullptr;
    st.RemoveOnlineUser(user->UserID);
    if (TResellerRecord* r = user->Reseller) {
      r->Users.erase(std::remove(r->Users.begin(), r->Users.end(), user), r->Users.end());
      user->Reseller = nullptr;
    }
    ops_.Presence.BroadcastServerStatus();
    // Friends are told through the friends component, which this server does not have yet.
  } catch (...) {
    form.ViewLine("delete user exception");
    form.Log->AppendRaw("delete user exception");
  }
  ops_.Presence.BroadcastServerStatus();
  form.SetPanel(3, QString::number(st.OnlineUsers.size()));
}

}  // namespace zul
