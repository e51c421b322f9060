#include "server/Departures.h"

#include <QString>
#include <algorithm>

#include "accounts/AccountStore.h"
#include "common/Tick.h"
#include "protocol/Codes.h"
#include "protocol/ServerMessageEncoder.h"
#include "protocol/ServerMessages.h"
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
#include "state/ForMembers.h"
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

Money Departures::Charge(OnlineUser& user, Room& room, uint32_t now) {
  const uint32_t ms = TickDiff(now, user.EnterTick);
  // The payer's record is only trusted while the payer is still in the room.
  OnlineUser* payer = IsMember(room, room.Payer) ? room.Payer : nullptr;
  if (room.HostPays != 1) {
    const Money charge = MinuteCost(ms, room.Kind, state_.Prices);
    Metrics().CoinsCharged += charge;
    coins_.Charge(user, -charge);
    return charge;
  }
  if (user.Seat == room.HostSeat) {
    const Money charge = MinuteCost(uint64_t(ms) + room.GuestMs, room.Kind, state_.Prices);
    room.HostCharged = 1;
    if (payer) {
      Metrics().CoinsCharged += charge;
      coins_.Charge(*payer, -charge);
    }
    return charge;
  }
  room.GuestMs += user.RoomMs;
  // Nothing moves: the payer's record just takes what the store holds.
  if (payer) coins_.Charge(*payer, 0);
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
  // Only a member pays: a leaver of a closed room was a guest of its paying host, and the
  // room may since have been made again for others, with their seats, prices and payer.
  if (member && mode_ == settings::ServerMode::Service) charge = Charge(user, room, now);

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
      const MessagePtr notice =
          MemberLeftMessage(user.Seat, room.FloorSeat, room.PresenterSeat, room.HostSeat,
                            static_cast<uint8_t>(room.Members.size()));
      ForMembers(room, nullptr, [&](OnlineUser& m) { QueueSend(m, notice); });
    }
  }
}

bool Departures::ExitAndAnnounce(OnlineUser& user) {
  if (!ExitRoom(user)) return false;
  log_.AddLog("Exit Room execute : " + user.UserID + " " +
              std::to_string(uint32_t(user.ExitTick - user.EnterTick) / 1000) + " seconds");
  rooms_.RefreshRoomList();
  return true;
}

void Departures::CloseRoom(Room& room) {
  ForMembers(room, nullptr, [](OnlineUser& m) { QueueSend(m, RoomClosedMessage()); });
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
    rooms_.RefreshRoomList();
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
  events_.SetPanel(StatusPanel::Users, QString::number(state_.OnlineUsers.size()));
}

void Departures::EndSession(Session& session) {
  if (OnlineUser* u = session.User()) {
    connected_.Remove(settings::FromLatin1(u->UserID));
    // The buffer figure is the one login zeroes and nothing raises.
    log_.AddLog(u->UserID + " last buffer :0:" + std::to_string(u->SendQueue.size()));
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
