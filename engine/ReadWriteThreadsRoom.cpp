// Room commands and the relay between the members of a room.
#include <algorithm>

#include "engine/Commands.h"
#include "engine/ReadWriteThreadsCommands.h"
#include "engine/ServerMessages.h"
#include "engine/Tick.h"
#include "server/MessageLog.h"
#include "server/Queues.h"
#include "server/ServerContext.h"
#include "server/ServerOperations.h"

namespace zul {
namespace {

// Page numbers run from 0 to 19. They index the per-page stamps and frame lists directly, so
// RoomEvent and PageFrame turn away larger ones and ClearPages clamps them.
constexpr int PageCount = 20;

// Every member with a live connection, the sender included unless `except` is it.
template <typename F>
void ForMembers(TArxRoom& room, const TArxUser* except, F f) {
  // The walk is over the live member list, so f must not add or remove members.
  for (const SlotRef& ref : room.Members)
    if (TArxUser* m = Follow(ref); m && m != except) f(*m);
}

// Gives the queues a record of their own, apart from the one the sender's connection holds. Text2
// is not carried over, so a command that needs it relayed cannot use this.
MessagePtr Copy(const TransactionMessage& m) {
  auto c = NewMessage(m.Command);
  c->P1 = m.P1;
  c->P2 = m.P2;
  c->P3 = m.P3;
  c->LongValue = m.LongValue;
  c->Text1 = m.Text1;
  return c;
}

// These commands skip the membership check in HandleRoomCommand, so their handlers may run with a
// null room and must not dereference it unchecked.
bool AllowedInLobby(uint8_t c) {
  switch (c) {
    case CMD_MAKE_ROOM: case CMD_ENTER_ROOM: case CMD_ROOM_LIST: case CMD_EXIT_ROOM:
    case CMD_ROOM_PREVIEW: case CMD_INVITE: case CMD_INVITE_ALT:
      return true;
    default:
      return false;
  }
}

// This text goes to the server log only; the client is sent the number.
const char* EnterFailureText(int result) {
  switch (result) {
    case 1: return "The Room is Full";
    case 2: return "Incorrect Password";
    case 3: return "Room does not exist";
    case 6: return "No balance";
    default: return "Room number below 1";
  }
}

void SendPage(TArxRoom& room, TArxUser& member, int p) {
  // Equal stamps mean the member was already sent this version of the page, live by PageFrame or
  // by an earlier switch, so nothing is queued twice.
  if (member.SeenStamps[p] == room.PageStamps[p]) return;
  member.SeenStamps[p] = room.PageStamps[p];
  for (const MessagePtr& frame : room.PageLists[p]) QueueBulk(member, frame);
}

void MakeRoom(TMyReadThread& c, TArxUser& u, TransactionMessage& m) {
  TServerContext& server = c.Server();
  // One room at a time: a member making a new room leaves the old one first.
  if (u.RoomNo != 0 && CallHook(c.Hooks.ExitRoom, u)) CallHook(c.Hooks.UpdateRoomList);
  // A result of 0 means the hook has already put the new room's number and the seat into u; both
  // are read below for the lookup and the reply.
  const int result = CallHook(c.Hooks.MakeRoom, m.Text1, u, m.P1, m.Text2, m.P2, m.P3);
  if (result != 0) {
    ReplyMakeFailed(c.Send, static_cast<uint8_t>(result));
  } else {
    c.CurrentRoom = server.State().Room(u.RoomNo);
    server.ViewLine("MAKE ROOM: " + TMessageLog::Stamp().toStdString() + "RoomIndex:" +
                    std::to_string(u.RoomNo) + " " + u.UserID + " Make Room Title :" + m.Text1);
    ReplyRoomMade(c.Send, static_cast<uint8_t>(u.RoomNo), u.Seat);
  }
  u.EnterTick = TickNow();
  CallHook(c.Hooks.BroadcastRoomList);
}

void EnterRoom(TMyReadThread& c, TArxUser& u, TransactionMessage& m) {
  TServerContext& server = c.Server();
  // The old room is left before the new one is tried, so a failed entry puts the user in the
  // lobby, not back where they were.
  if (u.RoomNo != 0 && CallHook(c.Hooks.ExitRoom, u)) CallHook(c.Hooks.UpdateRoomList);
  // The client counts rooms from 0 and the server from 1, because RoomNo 0 means no room: P1 of 4
  // enters room 5.
  u.RoomNo = m.P1 + 1;
  if (TArxRoom* room = server.State().Room(u.RoomNo)) c.CurrentRoom = room;
  // The hook is handed only the user, so the room number and the password must be stored in the
  // record before the call.
  u.Password = m.Text1;
  const int result = CallHook(c.Hooks.EnterRoom, u);
  if (result != 0) {
    // Without this reset the user's number would still name a room they never got into.
    u.RoomNo = 0;
    ReplyReason(c.Send, MSG_ENTER_FAILED, static_cast<uint8_t>(result));
    server.AddLog(EnterFailureText(result));
    return;
  }
  u.EnterTick = TickNow();
  server.Operations().Rooms.SendRoomState(u, CMD_ENTER_ROOM);
  server.Operations().Rooms.SendCurrentPage(u);
}

void ExitRoom(TMyReadThread& c, TArxUser& u) {
  TServerContext& server = c.Server();
  if (CallHook(c.Hooks.ExitRoom, u)) {
    ReplyMoney(c.Send, MSG_LEFT_ROOM, u.Balance);
    // The unsigned 32-bit difference survives a tick wrap: entering at 4294967000 and leaving at
    // 704 gives 1000 ms, logged as 1 second.
    server.AddLog("Exit Room execute : " + u.UserID + " " +
                  std::to_string(uint32_t(u.ExitTick - u.EnterTick) / 1000) + " seconds");
    CallHook(c.Hooks.UpdateRoomList);
    CallHook(c.Hooks.BroadcastRoomList);
  } else {
    server.AddLog("Exit Room Fail : " + u.UserID);
  }
}

void RoomSettings(TMyReadThread& c, TArxRoom& room, TransactionMessage& m) {
  // A capacity below the present head count is ignored without a reply, before anything is
  // changed: with 10 members, P1 of 8 does nothing.
  if (room.Members.size() > m.P1) return;
  room.Title = m.Text1;
  room.Password = m.Text2;
  room.Capacity = m.P1 > 200 ? 200 : m.P1;
  CallHook(c.Hooks.UpdateRoomList);
  CallHook(c.Hooks.BroadcastRoomList);
  ReplyCounted(c.Send, MSG_ROOM_SETTINGS_SET, room.Title);
}

// P1 is the seat that takes the role. All members, the sender included, get the notice, and then
// the room's own record of that seat is updated.
void Role(TArxRoom& room, TransactionMessage& m) {
  auto out = NewMessage(m.Command);
  out->P1 = m.P1;
  ForMembers(room, nullptr, [&](TArxUser& member) { QueueSend(member, out); });
  if (m.Command == CMD_SET_FLOOR) {
    room.FloorSeat = m.P1;
  } else if (m.Command == CMD_SET_PRESENTER) {
    room.PresenterSeat = m.P1;
  } else {
    room.HostSeat = m.P1;
    // The host is also kept as a pointer, an id and a name, so these are looked up from the seat
    // and must change together with it.
    for (const SlotRef& ref : room.Members) {
      TArxUser* member = Follow(ref);
      if (member && member->Seat == m.P1) {
        room.Host = member;
        room.HostID = member->UserID;
        room.HostName = member->DisplayName;
        break;
      }
    }
  }
}

// Relays the event to the others, appends it to the room's MediaHeader, and for a page switch also
// brings members up to date with the new page.
void RoomEvent(TArxRoom& room, TArxUser& u, TransactionMessage& m) {
  const MessagePtr out = Copy(m);
  ForMembers(room, &u, [&](TArxUser& member) { QueueSend(member, out); });
  uint8_t head[5] = {m.Command};
  // LongValue is stored low byte first: 0x01020304 becomes 04 03 02 01 after the command byte.
  for (int i = 0; i < 4; ++i) head[1 + i] = uint8_t(uint32_t(m.LongValue) >> (8 * i));
  room.MediaHeader.Append(head, sizeof head);
  if (m.P1 > 0) {
    const uint8_t n = m.P1;
    room.MediaHeader.Append(&n, 1);
    const size_t k = std::min<size_t>(n, m.Text1.size());
    room.MediaHeader.Append(reinterpret_cast<const uint8_t*>(m.Text1.data()), k);
  }
  if (m.Command != CMD_ROOM_EVENT_SWITCH_PAGE) return;
  // Only the low 16 bits name the page: 0x00030005 selects page 5. The mask also rules out a
  // negative index.
  const int p = m.LongValue & 0xFFFF;
  // A page outside the room's 20 is relayed and recorded but switches nothing.
  if (p == room.CurrentPage || p >= PageCount) return;
  room.CurrentPage = p;
  // The sender is included here; SendPage skips whoever already has this version.
  ForMembers(room, nullptr, [&](TArxUser& member) { SendPage(room, member, p); });
}

// Stores one frame of the sender's current page and passes it on live. True tells the caller that
// the room and the queues now hold the record; false means it was dropped.
bool PageFrame(TArxRoom& room, TArxUser& u, MessagePtr m) {
  const int p = u.PageNo;
  if (p >= PageCount) return false;  // acknowledged at parse, dropped here
  if (m->Command == CMD_PAGE_START || m->Command == CMD_PAGE_START_LAST) {
    // A new stamp makes every older SeenStamps entry for this page stale, so a later SendPage
    // delivers the new frames.
    room.PageStamps[p] = TickNow();
    room.PageLists[p].clear();  // queued frames stay valid until written
    u.PageUploaded = 0;
    u.SeenStamps[p] = room.PageStamps[p];
  }
  // This must follow the reset above, because CMD_PAGE_START_LAST is both the first and the last
  // frame and has to end with PageUploaded at 1.
  if (m->Command == CMD_PAGE_START_LAST || m->Command == CMD_PAGE_DATA_LAST) u.PageUploaded = 1;
  room.PageLists[p].push_back(m);
  ForMembers(room, &u, [&](TArxUser& member) {
    // Marked as seen while the frame goes out live, so that switching to this page later does not
    // send it again.
    member.SeenStamps[p] = room.PageStamps[p];
    QueueBulk(member, m);
  });
  room.PageBytes += m->LongValue;
  return true;
}

void MediaFrame(TArxRoom& room, TArxUser& u, const MessagePtr& m) {
  // Seat and floor flag are written from the server's own state, replacing whatever the record
  // held, and before the first member is queued, since all recipients share this one record.
  m->P1 = u.Seat;
  m->P2 = room.FloorSeat == u.Seat ? 1 : 0;
  // Counted as it is queued: nobody takes it before this UI step ends. With no receiver
  // the record is released with the execute step.
  ForMembers(room, &u, [&](TArxUser& member) {
    const int base = member.VideoBase;
    // Video from a seat without the floor reaches only members whose window covers it: with
    // VideoBase 4 and VideoWindow 4, seats 4 to 7 pass. Other media, and video from the floor
    // seat, go to everyone else in the room.
    if (m->Command != CMD_MEDIA_VIDEO || m->P2 == 1 ||
        (base <= m->P1 && m->P1 < base + room.VideoWindow)) {
      ++m->RefCount;
      QueueUrgent(member, m);
    }
  });
}

// One shared record goes to every member, the sender too, with RefCount raised once per recipient
// before it is queued.
bool RoomBlock(TArxRoom& room, const MessagePtr& m) {
  ForMembers(room, nullptr, [&](TArxUser& member) {
    ++m->RefCount;
    QueueSend(member, m);
  });
  return true;
}

void VideoSlot(TArxRoom& room, TransactionMessage& m) {
  if (m.P2 != 0) TServerState::CloseSeat(room, m.P2);
  room.VideoSlots[m.P1] = m.P2;
  auto out = NewMessage(CMD_VIDEO_SLOT);
  out->P1 = m.P1;
  out->P2 = m.P2;
  ForMembers(room, nullptr, [&](TArxUser& member) { QueueSend(member, out); });
}

// 143: the sender's page range loses its kept frames, as a new start does for one page.
void ClearPages(TArxRoom& room, TArxUser& u) {
  // Both ends are clamped to the last page, so a range of 18 to 25 clears 18 and 19. A range whose
  // end lies before its start clears nothing.
  const int first = std::min<int>(u.PageNo, PageCount - 1);
  const int last = std::min<int>(u.PageLast, PageCount - 1);
  const uint32_t now = TickNow();
  for (int p = first; p <= last; ++p) {
    room.PageStamps[p] = now;
    room.PageLists[p].clear();
  }
}

}  // namespace

// A code accepted here needs a branch in HandleRoomCommand too, because whatever is left over
// there is treated as a room block.
bool IsRoomCommand(uint8_t c) {
  switch (c) {
    case CMD_SET_FLOOR: case CMD_ROOM_CHAT: case CMD_MAKE_ROOM: case CMD_ENTER_ROOM:
    case CMD_ROOM_LIST: case CMD_EXIT_ROOM: case CMD_SET_PRESENTER: case CMD_SET_HOST:
    case CMD_ROOM_PREVIEW: case CMD_CLEAR_PAGES: case CMD_ROOM_SIGNAL: case CMD_ROOM_BLOCK:
    case CMD_ROOM_SETTINGS: case CMD_INVITE: case CMD_INVITE_ALT: case CMD_VIDEO_SLOT:
      return true;
    default:
      return IsRoomEvent(c) || IsPageFrame(c) || IsMediaFrame(c);
  }
}

// Returns true when the room or the queues may still hold the record, so the caller must not reuse
// it, and false when it was only read.
bool HandleRoomCommand(TMyReadThread& c, const MessagePtr& record) {
  TransactionMessage& m = *record;
  TArxUser* u = c.CurrentUser();
  if (!u) return false;
  TServerContext& server = c.Server();
  TArxRoom* room = server.State().Room(u->RoomNo);
  if (room) c.CurrentRoom = room;
  if (!AllowedInLobby(m.Command)) {
    // Only a member relays into a room: after the room was closed under it, a user's room
    // number may still name a room that has been made again for others.
    if (!room || std::find(room->Members.begin(), room->Members.end(), u->Slot) == room->Members.end())
      return false;
  }

  // Past the check above, room is non-null for every command outside AllowedInLobby, which is what
  // lets the cases below dereference it.
  switch (m.Command) {
    case CMD_MAKE_ROOM: MakeRoom(c, *u, m); return false;
    case CMD_ENTER_ROOM: EnterRoom(c, *u, m); return false;
    case CMD_ROOM_LIST:
      server.ViewLine("Room List");
      CallHook(c.Hooks.SendRoomList, *u);
      return false;
    case CMD_EXIT_ROOM: ExitRoom(c, *u); return false;
    case CMD_ROOM_PREVIEW: CallHook(c.Hooks.SendRoomPreview, *u, m.P1); return false;
    case CMD_INVITE: case CMD_INVITE_ALT:
      // An invitation may come from the lobby, so room can be null here and is passed on as a
      // pointer.
      CallHook(c.Hooks.SendInvitation, room, m.Text1, m.P1, u->UserID);
      return false;
    case CMD_ROOM_SETTINGS: RoomSettings(c, *room, m); return false;
    case CMD_SET_FLOOR: case CMD_SET_PRESENTER: case CMD_SET_HOST: Role(*room, m); return false;
    case CMD_ROOM_CHAT: {
      const MessagePtr out = Copy(m);
      ForMembers(*room, nullptr, [&](TArxUser& member) { QueueSend(member, out); });
      return false;
    }
    case CMD_ROOM_SIGNAL: {
      const MessagePtr out = Copy(m);
      ForMembers(*room, u, [&](TArxUser& member) { QueueSend(member, out); });
      return false;
    }
    case CMD_VIDEO_SLOT: VideoSlot(*room, m); return false;
    case CMD_CLEAR_PAGES: ClearPages(*room, *u); return false;
    default: break;
  }
  if (IsRoomEvent(m.Command)) {
    RoomEvent(*room, *u, m);
    return false;
  }
  // The records the room and the queues keep.
  if (IsPageFrame(m.Command)) return PageFrame(*room, *u, record);
  if (IsMediaFrame(m.Command)) {
    MediaFrame(*room, *u, record);
    return true;
  }
  return RoomBlock(*room, record);  // 148
}

}  // namespace zul
