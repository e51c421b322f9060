#include "server/Departures.h"

#include <QString>
#include <algorithm>

#include "accounts/AccountStore.h"
#include "common/Tick.h"
#include "protocol/Codes.h"
#include "protocol/ServerMessageEncoder.h"
#include "server/AccountStoreThread.h"
#include "server/Billing.h"
#include "server/ClusterEvents.h"
#include "server/ConnectedUserList.h"
#include "server/Friends.h"
#include "server/MessageLog.h"
#include "server/Metrics.h"
#include "server/Presence.h"
#include "server/Rooms.h"
#include "server/ServerEvents.h"
#include "settings/Latin1.h"
#include "state/Outbox.h"
#include "state/ServerState.h"

namespace zul::server {

using namespace zul::protocol;
using namespace zul::state;

namespace {

bool IsMember(const Room& room, const OnlineUser* user) {
  return user && std::any_of(room.Members.begin(), room.Members.end(),
                             [&](const UserRef& r) { return Follow(r) == user; });
}

void RemoveMember(Room& room, const UserRef& slot) {
  auto it = std::find(room.Members.begin(), room.Members.end(), slot);
  if (it != room.Members.end()) room.Members.erase(it);
}

std::string CloseRoomLine(const Room& room) {
  return MessageLog::Stamp().toStdString() + " Close Room 1 " + room.Title;
}

}  // namespace

void Departures::WriteCoin(OnlineUser& user, Money before) {
  struct Outcome {
    bool Stored = false;
    bool Known = false;  // what the store holds could be read
    Money Held = 0;
  };
  auto outcome = std::make_shared<Outcome>();
  const std::string id = user.UserID;
  const Money coin = user.Balance;
  ++coinWritesPending_;
  ++coinWritesPerId_[id];
  accounts_.Post(
      [id, coin, outcome](AccountStores& s) {
        outcome->Stored = s.Chosen().SetCoinNotNegative(id, coin);
        if (outcome->Stored) return;
        try {
          outcome->Known = s.Chosen().ReadCoin(id, outcome->Held);
        } catch (const accounts::AccountStoreError&) {
        }
      },
      [this, id, coin, before, slot = user.Slot, outcome](std::exception_ptr) {
        --coinWritesPending_;
        auto it = coinWritesPerId_.find(id);
        const bool latest = it == coinWritesPerId_.end() || --it->second == 0;
        if (latest && it != coinWritesPerId_.end()) coinWritesPerId_.erase(it);
        if (outcome->Stored) return;
        const Money kept = outcome->Known ? outcome->Held : before;
        log_.AddLog("Coin write failed : " + id + " " + CoinText(coin < 0 ? 0 : coin) +
                    " not stored; the balance stays " + CoinText(kept));
        // A later write of the same account tells its own outcome.
        OnlineUser* u = Follow(slot);
        if (latest && u && u->UserID == id) u->Balance = kept;
      });
}

Money Departures::Charge(OnlineUser& user, Room& room, uint32_t now) {
  const uint32_t ms = TickDiff(now, user.EnterTick);
  // The payer's record is only trusted while the payer is still in the room.
  OnlineUser* payer = IsMember(room, room.Payer) ? room.Payer : nullptr;
  if (room.HostPays != 1) {
    const Money charge = MinuteCost(ms, room.Kind, state_.Prices);
    const Money before = user.Balance;
    user.Balance -= charge;
    Metrics().CoinsCharged += charge;
    WriteCoin(user, before);
    return charge;
  }
  if (user.Seat == room.HostSeat) {
    const Money charge = MinuteCost(uint64_t(ms) + room.GuestMs, room.Kind, state_.Prices);
    room.HostCharged = 1;
    if (payer) {
      const Money before = payer->Balance;
      payer->Balance -= charge;
      Metrics().CoinsCharged += charge;
      WriteCoin(*payer, before);
    }
    return charge;
  }
  room.GuestMs += user.RoomMs;
  if (payer) WriteCoin(*payer, payer->Balance);
  return 0;
}

void Departures::CloseBooks(Room& room) {
  room.InUse = 0;
  state_.ActiveRooms.erase(std::remove(state_.ActiveRooms.begin(), state_.ActiveRooms.end(), &room),
                           state_.ActiveRooms.end());
  emit events_.roomRowRemoved(room.RoomNo);
  state_.FreeRooms.push_back(&room);
  // Nobody can join a closed room: what it kept for joiners goes now, not at its next
  // making. Queued copies stay valid until they are written.
  room.ForgetContent();
}

// The first remaining member takes over each role the leaver held.
void Departures::HandRolesOn(OnlineUser& user, Room& room) {
  OnlineUser* first = Follow(room.Members.front());
  if (!first) return;
  if (user.Seat == room.HostSeat) {
    room.HostSeat = first->Seat;
    room.HostID = first->UserID;
  }
  if (user.Seat == room.PresenterSeat) {
    if (user.PageUploaded == 0) {
      // The presenter's unfinished upload goes, back to and including its start.
      while (!room.Docs.empty()) {
        const bool start = room.Docs.back()->Command == CMD_PAGE_START;
        room.Docs.pop_back();
        if (start) {
          user.PageUploaded = 1;
          log_.AddLog("Last Doc :" + std::to_string(room.Docs.size()));
          break;
        }
      }
    }
    room.PresenterSeat = first->Seat;
  }
  if (user.Seat == room.FloorSeat) room.FloorSeat = first->Seat;
}

bool Departures::ExitRoom(OnlineUser& user) {
  const int32_t roomNo = user.RoomNo;
  if (roomNo < 1) {
    log_.AddLog("Can not exit from lobby area");
    return false;
  }
  if (roomNo > state_.RoomCount()) {
    log_.AddLog("Out of room index :" + std::to_string(roomNo));
    return false;
  }
  Room& room = *state_.RoomAt(roomNo);
  // A member of a room that closed under it keeps its number until it leaves; by then the
  // number may belong to a room made again, whose seats and members are not its own.
  const bool member =
      std::find(room.Members.begin(), room.Members.end(), user.Slot) != room.Members.end();
  if (member && room.Kind == 3) ServerState::CloseSeat(room, user.Seat);
  const uint32_t now = TickNow();
  user.ExitTick = now;
  Money charge = 0;
  if (mode_ == settings::ServerMode::Service) charge = Charge(user, room, now);

  user.RoomNo = 0;
  if (!member) {
    if (room.Members.empty()) room.InUse = 0;  // closed, and not made again
  } else {
    LeaveMembers(user, room);
  }

  ++state_.LobbyCount;
  presence_.BroadcastServerStatus();
  ClearBulkQueue(user);
  log_.ViewLine("Charge : " + CoinText(charge) + " :" + CoinText(user.Balance));
  return true;
}

void Departures::LeaveMembers(OnlineUser& user, Room& room) {
  ServerState::ReleaseSeat(user, room);
  if (room.Members.size() == 1) {
    RemoveMember(room, user.Slot);
    CloseBooks(room);
    log_.AddLog(CloseRoomLine(room));
  } else if (room.Members.size() > 1) {
    RemoveMember(room, user.Slot);
    HandRolesOn(user, room);
    if (room.HostPays == 1 && room.Payer == &user) {
      CloseRoom(room);
    } else {
      const auto notice = std::make_shared<const Bytes>(
          Bytes{user.Seat, room.FloorSeat, room.PresenterSeat, room.HostSeat,
                static_cast<uint8_t>(room.Members.size())});
      for (const UserRef& ref : room.Members) {
        OnlineUser* m = Follow(ref);
        if (!m) continue;
        auto msg = NewMessage(MSG_MEMBER_LEFT);
        msg->LongValue = 5;
        msg->Data = DataBlock(notice);
        QueueSend(*m, msg);
      }
    }
  }
}

bool Departures::ExitAndAnnounce(OnlineUser& user) {
  if (!ExitRoom(user)) return false;
  log_.AddLog("Exit Room execute : " + user.UserID + " " +
              std::to_string(uint32_t(user.ExitTick - user.EnterTick) / 1000) + " seconds");
  rooms_.UpdateRoomList();
  rooms_.BroadcastRoomList();
  return true;
}

void Departures::CloseRoom(Room& room) {
  for (const UserRef& ref : room.Members)
    if (OnlineUser* m = Follow(ref)) QueueSend(*m, NewMessage(MSG_ROOM_CLOSED));
  CloseBooks(room);
  room.Members.clear();
  log_.AddLog(CloseRoomLine(room));
}

void Departures::DeleteUser(const UserRef& ref) {
  OnlineUser* user = Follow(ref);
  if (!user || !state_.LookupOnline(user->UserID)) {
    log_.AddLog("A client disconnected");
    return;
  }
  log_.AddLog(MessageLog::Stamp().toStdString() + " " + user->UserID + " disconnected : " +
              user->RemoteAddress);
  if (user->RoomNo > 0) {
    ExitRoom(*user);
    rooms_.UpdateRoomList();
    rooms_.BroadcastRoomList();
  }
  user->Friends.clear();
  if (user->SlotID >= 1 && user->SlotID <= MaxUsers) state_.UserSlots[user->SlotID] = nullptr;
  state_.RemoveOnlineUser(user->UserID);
  if (cluster_) cluster_->Departed(user->UserID);
  if (Reseller* r = user->ResellerRecord) {
    r->Users.erase(std::remove(r->Users.begin(), r->Users.end(), user), r->Users.end());
    user->ResellerRecord = nullptr;
  }
  // Sent twice, as clients have always seen it: once for the departure, once after the
  // friends have been told.
  presence_.BroadcastServerStatus();
  friends_.NotifyFriends(MSG_FRIEND_OFFLINE, *user);
  presence_.BroadcastServerStatus();
  events_.SetPanel(3, QString::number(state_.OnlineUsers.size()));
}

void Departures::EndSession(Session& session) {
  if (OnlineUser* u = session.User()) {
    connected_.Remove(settings::FromLatin1(u->UserID));
    log_.AddLog(u->UserID + " last buffer :" + std::to_string(u->LastBuffer) + ":" +
                std::to_string(u->SendQueue.size()));
    try {
      DeleteUser(session.CurrentUser);
    } catch (...) {
      log_.AddLog("delete user exception");
    }
  } else if (Reseller* r = session.CurrentReseller) {
    r->LoggedIn = 0;
    log_.AddLog("Disconnect Reseller Logged Off : " + r->Key);
    session.CurrentReseller = nullptr;
  } else {
    log_.AddLog("Disconnect No Success user...");
  }
  if (OnlineUser* u = session.User()) {
    session.CurrentUser->User = nullptr;
    ReleaseQueues(*u);
    u->Connection = nullptr;
    state_.FreeUsers.push_back(u);
  }
}

}  // namespace zul::server
