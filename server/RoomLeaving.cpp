// Leaving and closing rooms: the leaver's charge (through Billing), its seat, the roles it
// held, and the room going back to the free ones when it empties.
#include <algorithm>

#include "common/Tick.h"
#include "protocol/Codes.h"
#include "server/Billing.h"
#include "server/MessageLog.h"
#include "server/Presence.h"
#include "server/Rooms.h"
#include "server/ServerEvents.h"
#include "state/ForMembers.h"
#include "state/Outbox.h"
#include "state/ServerState.h"

namespace zul::server {

using namespace zul::protocol;
using namespace zul::state;

namespace {

void RemoveMember(Room& room, const UserRef& slot) {
  auto it = std::find(room.Members.begin(), room.Members.end(), slot);
  if (it != room.Members.end()) room.Members.erase(it);
}

std::string CloseRoomLine(const Room& room) {
  return MessageLog::Stamp().toStdString() + " Close Room 1 " + room.Title;
}

}  // namespace

void Rooms::CloseBooks(Room& room) {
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
void Rooms::HandRolesOn(OnlineUser& user, Room& room) {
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

bool Rooms::ExitRoom(OnlineUser& user) {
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
  const bool member = IsMember(room, user);
  if (member && room.Kind == 3) ServerState::CloseSeat(room, user.Seat);
  const uint32_t now = TickNow();
  user.ExitTick = now;
  Money charge = 0;
  // Only a member pays: a leaver of a closed room was a guest of its paying host, and the
  // room may since have been made again for others, with their seats, prices and payer.
  if (member) charge = billing_.ChargeLeaver(user, room, now);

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

void Rooms::LeaveMembers(OnlineUser& user, Room& room) {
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
      ForMembers(room, nullptr, [&](OnlineUser& m) {
        auto msg = NewMessage(MSG_MEMBER_LEFT);
        msg->LongValue = 5;
        msg->Data = DataBlock(notice);
        QueueSend(m, msg);
      });
    }
  }
}

bool Rooms::ExitAndAnnounce(OnlineUser& user) {
  if (!ExitRoom(user)) return false;
  log_.AddLog("Exit Room execute : " + user.UserID + " " +
              std::to_string(uint32_t(user.ExitTick - user.EnterTick) / 1000) + " seconds");
  RefreshRoomList();
  return true;
}

void Rooms::TakeOut(OnlineUser& user) {
  if (!user.HasRoomNumber()) return;
  ExitRoom(user);
  RefreshRoomList();
}

void Rooms::CloseRoom(Room& room) {
  ForMembers(room, nullptr, [](OnlineUser& m) { QueueSend(m, NewMessage(MSG_ROOM_CLOSED)); });
  CloseBooks(room);
  room.Members.clear();
  log_.AddLog(CloseRoomLine(room));
}

}  // namespace zul::server
