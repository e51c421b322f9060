// Room commands: making, entering and leaving rooms, the room list, invitations, the
// room's settings and its roles.
#include "common/Tick.h"
#include "handlers/Handlers.h"
#include "handlers/LineTexts.h"
#include "handlers/RoomMembers.h"
#include "handlers/StoreRequest.h"
#include "protocol/Codes.h"
#include "protocol/Requests.h"
#include "protocol/ServerMessageEncoder.h"
#include "protocol/ServerMessages.h"
#include "server/LoginThrottle.h"
#include "server/MessageLog.h"
#include "server/Presence.h"
#include "server/Rooms.h"
#include "state/Outbox.h"
#include "state/ServerState.h"

namespace zul::handlers {

using namespace zul::protocol;
using namespace zul::state;
using server::Services;

namespace {

// A room's title and password reach every client's room list and the log.
bool ShowableRoom(Services& s, const Session& session, const RoomSetupRequest& request) {
  return ShowableText(s, session, "room title", request.Title()) &&
         ShowableText(s, session, "room password", request.Password());
}

}  // namespace

Handled MakeRoom(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  if (!u) return Handled::Done;
  const RoomSetupRequest request{*m};
  // Refused as a make-room the server cannot serve is; nothing changes.
  if (!ShowableRoom(s, session, request)) {
    ReplyMakeFailed(session.Reply, 1);
    return Handled::Done;
  }
  const server::MakeResult result = s.Rooms.MakeRoom(
      request.Title(), *u, request.Capacity(), request.Password(), request.Kind(), request.HostPays());
  if (result != server::MakeResult::Made)
    ReplyMakeFailed(session.Reply, static_cast<uint8_t>(result));
  else
    ReplyRoomMade(session.Reply, static_cast<uint8_t>(u->RoomNo), u->Seat);
  return Handled::Done;
}

Handled EnterRoom(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  if (!u) return Handled::Done;
  const EnterRoomRequest request{*m};
  const server::EnterResult result = s.Rooms.EnterRoom(*u, request.RoomNo(), request.Password());
  if (result != server::EnterResult::Entered) {
    ReplyReason(session.Reply, MSG_ENTER_FAILED, static_cast<uint8_t>(result));
    return Handled::Done;
  }
  s.Rooms.SendRoomState(*u, CMD_ENTER_ROOM);
  s.Rooms.SendCurrentPage(*u);
  return Handled::Done;
}

Handled ExitRoom(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  if (!u) return Handled::Done;
  if (!s.Rooms.ExitAndAnnounce(*u)) {
    s.Log.AddLog("Exit Room Fail : " + u->UserID);
    return Handled::Done;
  }
  AfterCoinWrites(s, session, m->Command, [&session] {
    if (const OnlineUser* left = session.User()) ReplyMoney(session.Reply, MSG_LEFT_ROOM, left->Balance);
  });
  return Handled::Done;
}

Handled RoomList(Services& s, Session& session, const MessagePtr&) {
  OnlineUser* u = session.User();
  if (!u) return Handled::Done;
  s.Log.ViewLine("Room List");
  s.Rooms.SendRoomList(*u);
  return Handled::Done;
}

Handled RoomPreview(Services& s, Session& session, const MessagePtr& m) {
  if (OnlineUser* u = session.User()) s.Rooms.SendRoomPreview(*u, RoomPreviewRequest{*m}.RoomNo());
  return Handled::Done;
}

Handled Invite(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  if (!u) return Handled::Done;
  const InviteRequest request{*m};
  s.Presence.SendInvitation(s.State.RoomAt(u->RoomNo), request.TargetId(), request.Value(),
                            u->UserID);
  return Handled::Done;
}

namespace {

void ApplyRoomSettings(Services& s, Session& session, const MessagePtr& m) {
  Room& room = SenderRoom(s, session);
  const RoomSetupRequest request{*m};
  // A capacity below the present members would leave someone without a seat.
  if (room.Members.size() > request.Capacity()) return;
  if (!ShowableRoom(s, session, request)) return;
  s.Rooms.ChangeSettings(room, request.Title(), request.Password(), request.Capacity());
  ReplyCounted(session.Reply, MSG_ROOM_SETTINGS_SET, room.Title);
}

}  // namespace

Handled RoomSettings(Services& s, Session& session, const MessagePtr& m) {
  // Each one sends the room list to everyone on line. Past the budget it waits for its token,
  // and so does everything this connection sent after it; nothing is dropped.
  const uint32_t wait = session.RoomSettingsBudget.Take(TickNow());
  if (wait == 0) {
    ApplyRoomSettings(s, session, m);
    return Handled::Done;
  }
  session.Suspend();
  ThenLater(s, session, m->Command, wait, [&s, &session, m] {
    // The room may have closed under the member meanwhile.
    if (SenderIsMember(s, session)) ApplyRoomSettings(s, session, m);
    return Handed::Done;
  });
  return Handled::Done;
}

Handled SetRole(Services& s, Session& session, const MessagePtr& m) {
  Room& room = SenderRoom(s, session);
  const uint8_t seat = RoleRequest{*m}.Seat();
  const MessagePtr out = RoleChangeMessage(m->Command, seat);
  ForMembers(room, nullptr, [&](OnlineUser& member) { Relay(member, out); });
  if (m->Command == CMD_SET_FLOOR) {
    room.FloorSeat = seat;
  } else if (m->Command == CMD_SET_PRESENTER) {
    room.PresenterSeat = seat;
  } else {
    room.HostSeat = seat;
    for (const UserRef& ref : room.Members) {
      const OnlineUser* member = Follow(ref);
      if (member && member->Seat == seat) {
        room.HostID = member->UserID;
        break;
      }
    }
  }
  return Handled::Done;
}

}  // namespace zul::handlers
