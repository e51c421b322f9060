/*
 * Moves users between the lobby and rooms and keeps every client's room list up to date. MakeRoom
 * and EnterRoom first take the user out of its present room, then hand over to MakeFreeRoom or
 * EnterNamedRoom, which check the request and do the seating. Rooms are reused: making one moves
 * it from FreeRooms to ActiveRooms, and CloseBooks moves it back. The list text is shared state in
 * roomList_, so UpdateRoomList has to run before a broadcast can show a change.
 */
#include "server/Rooms.h"

#include <QString>
#include <chrono>
#include <cstdio>

#include "common/Tick.h"
#include "protocol/Codes.h"
#include "server/MessageLog.h"
#include "server/Presence.h"
#include "server/ServerEvents.h"
#include "state/ForMembers.h"
#include "state/Outbox.h"
#include "state/ServerState.h"

namespace zul::server {

using namespace zul::protocol;
using namespace zul::state;

namespace {

// Seat, id length and id of every member whose connection is still there.
void AppendMemberBlock(Bytes& b, const Room& room) {
  b.push_back(static_cast<uint8_t>(room.Members.size()));
  // The entries are collected first because their total length is written ahead of them. One
  // member with the id "anna" makes 6 bytes: seat, length and four characters.
  Bytes block;
  for (const UserRef& ref : room.Members) {
    const OnlineUser* m = Follow(ref);
    if (!m) continue;
    block.push_back(m->Seat);
    // This count also limits the copy, so the length byte and the copied bytes agree.
    const auto n = static_cast<uint8_t>(m->UserID.size());
    block.push_back(n);
    block.insert(block.end(), m->UserID.begin(), m->UserID.begin() + n);
  }
  AppendI32(b, static_cast<int32_t>(block.size()));
  b.insert(b.end(), block.begin(), block.end());
}

// The receiver's seat comes first, so the payload has to be built for each user. The title and
// each id carry a length byte, as none of them has an end mark.
Bytes RoomStatePayload(const Room& room, const OnlineUser& user) {
  Bytes b{user.Seat, room.HostSeat, room.PresenterSeat, room.FloorSeat, room.Capacity, room.Kind,
          room.VideoSlots[1], room.VideoSlots[2], room.VideoSlots[3], room.VideoSlots[4],
          room.HostPays};
  const auto n = static_cast<uint8_t>(room.Title.size());
  b.push_back(n);
  b.insert(b.end(), room.Title.begin(), room.Title.begin() + n);
  AppendMemberBlock(b, room);
  return b;
}

// Works for someone outside the room: it needs no receiver and leaves the title out.
Bytes RoomPreviewPayload(const Room& room) {
  Bytes b{room.HostSeat, room.PresenterSeat, room.FloorSeat, room.Capacity};
  AppendMemberBlock(b, room);
  return b;
}

// Called only after a failed entry, so the default stands for NumberBelowOne.
const char* EnterFailureText(EnterResult result) {
  switch (result) {
    case EnterResult::Full: return "The Room is Full";
    case EnterResult::WrongPassword: return "Incorrect Password";
    case EnterResult::NoSuchRoom: return "Room does not exist";
    case EnterResult::NoBalance: return "No balance";
    default: return "Room number below 1";
  }
}

MessagePtr EventLogMessage(Room& room) {
  auto m = NewMessage(CMD_PAGE_MEDIA_HEADER);
  m->LongValue = static_cast<int32_t>(room.EventLog.size());
  m->Data = DataBlock(room.EventLog.Snapshot());
  return m;
}

// The first character tells whether a password is needed. Room 12 with 5 members and the title
// Music reads "p 12/  5/Music" with a password, and starts with a blank without one.
std::string RoomLine(const Room& room) {
  char head[32];
  std::snprintf(head, sizeof head, room.Password.empty() ? " %3d/%3d/" : "p%3d/%3d/",
                int(room.RoomNo), int(room.Members.size()));
  return head + room.Title;
}

// The caller builds the payload in any case; for a room without members it is dropped and only the
// command and kind are sent. The length must be read before the move.
MessagePtr RoomMessage(uint8_t command, const Room& room, Bytes payload) {
  auto m = NewMessage(command);
  m->P1 = room.Kind;
  if (!room.Members.empty()) {
    m->ShortLen = static_cast<uint16_t>(payload.size());
    m->Data = DataBlock(std::move(payload));
  }
  return m;
}

}  // namespace

// Rebuilds the list text but does not send it. The callers send it once the make or enter that
// follows has ended, so clients are not sent an in-between list.
bool Rooms::LeaveCurrentRoom(OnlineUser& user) {
  if (!user.HasRoomNumber() || !ExitRoom(user)) return false;
  UpdateRoomList();
  return true;
}

MakeResult Rooms::MakeRoom(const std::string& title, OnlineUser& user, uint8_t capacity,
                           const std::string& password, uint8_t kind, uint8_t hostPays) {
  // Leaving comes first, so a user alone in its room gives that room back to FreeRooms in time.
  // Even when no other room is free, the make can then succeed with that same one.
  LeaveCurrentRoom(user);
  const MakeResult result = MakeFreeRoom(title, user, capacity, password, kind, hostPays);
  if (result == MakeResult::Made)
    log_.ViewLine("MAKE ROOM: " + MessageLog::Stamp().toStdString() + "RoomIndex:" +
                  std::to_string(user.RoomNo) + " " + user.UserID + " Make Room Title :" + title);
  user.EnterTick = TickNow();
  // Sent after a failed make as well, since the user may have left a room just before. The text is
  // already rebuilt by then.
  BroadcastRoomList();
  return result;
}

// The old room is left before the new one is checked, so a refused user ends up in the lobby, not
// back where it was.
EnterResult Rooms::EnterRoom(OnlineUser& user, int32_t roomNo, const std::string& password) {
  const bool left = LeaveCurrentRoom(user);
  // Set only after leaving, because ExitRoom finds the old room through RoomNo and then sets it to
  // 0.
  user.RoomNo = roomNo;
  user.Password = password;
  const EnterResult result = EnterNamedRoom(user);
  if (result != EnterResult::Entered) {
    // Without this the user would keep the number of a room it is not a member of. LobbyCount
    // needs no correction, as EnterNamedRoom lowers it only on success.
    user.RoomNo = 0;
    log_.AddLog(EnterFailureText(result));
    // The room left behind changed for everyone, as a successful enter would have told them.
    if (left) BroadcastRoomList();
    return result;
  }
  user.EnterTick = TickNow();
  return result;
}

MakeResult Rooms::MakeFreeRoom(const std::string& title, OnlineUser& user, uint8_t capacity,
                               const std::string& password, uint8_t kind, uint8_t hostPays) {
  if (state_.FreeRooms.empty()) {
    log_.ViewLine("No Empty Room : ");
    log_.AppendRaw("No Empty Room\r\n");
    return MakeResult::NoFreeRoom;
  }
  // Taken from the front while CloseBooks adds at the back, so the room closed last is reused
  // last.
  Room& room = *state_.FreeRooms.front();
  user.RoomNo = room.RoomNo;
  state_.FreeRooms.pop_front();
  ServerState::ClearSeats(room);

  room.Kind = kind;
  room.GuestMs = 0;
  room.HostCharged = 0;
  room.HostID = user.UserID;
  room.InUse = 1;
  room.Title = title;
  // All three roles go to the maker, counting on TakeSeat below to give seat 1 from the cleared
  // table.
  room.HostSeat = room.PresenterSeat = room.FloorSeat = 1;
  // A room made again starts blank: the last occupants' pages and events were theirs.
  room.ForgetContent();
  room.Members.clear();
  room.Created = std::chrono::system_clock::now();
  room.Members.push_back(user.Slot);
  room.Capacity = capacity > SeatCount ? SeatCount : capacity;
  room.Password = password;
  room.VideoWindow = 10;
  room.CurrentPage = 0;
  room.VideoSlots.fill(0);  // the last occupants' seats
  room.HostPays = hostPays == 1 ? 1 : 0;
  log_.ViewLine(room.HostPays ? "Host Paying Room Created" : "No Host Paying Room Created");

  // LeaveMembers compares this pointer with the leaver: when the payer leaves a host-paying room,
  // the room closes for everyone.
  room.Payer = &user;
  ServerState::TakeSeat(user, room);
  user.VideoBase = 1;
  // The room must be in ActiveRooms, with its first member, before UpdateRoomList runs, or the new
  // list would lack it.
  state_.ActiveRooms.push_back(&room);

  emit events_.roomRowAdded(room.RoomNo);
  UpdateRoomList();
  events_.SetPanel(StatusPanel::Rooms, QString::number(state_.ActiveRooms.size()));
  log_.AddLog("Make Room Success : " + std::to_string(room.Capacity) + " " +
              std::to_string(room.Capacity));
  --state_.LobbyCount;
  presence_.BroadcastServerStatus();
  return MakeResult::Made;
}

// The room the user's RoomNo names, with the user's Password.
EnterResult Rooms::EnterNamedRoom(OnlineUser& user) {
  const int32_t n = user.RoomNo;
  if (n < 1) return EnterResult::NumberBelowOne;
  if (n > state_.RoomCount()) return EnterResult::NoSuchRoom;
  Room& room = *state_.RoomAt(n);
  // A room in range that nobody has made is as absent as one out of range.
  if (room.InUse == 0) return EnterResult::NoSuchRoom;
  // The order of the checks decides the reason given: a user without balance hears NoBalance even
  // when the room is also full or the password wrong. Nothing has been changed up to the last
  // check.
  if (room.HostPays != 1 && user.Balance <= 0) return EnterResult::NoBalance;
  if (room.Members.size() >= room.Capacity) return EnterResult::Full;
  if (room.Password != user.Password) return EnterResult::WrongPassword;

  ServerState::TakeSeat(user, room);
  // Stamps left from another room could equal this room's and make SendCurrentPage hold back pages
  // the user never got.
  user.SeenStamps.fill(0);
  // Runs after TakeSeat, since the notice carries the new seat, and before the user joins Members,
  // so it is not told of itself.
  ForMembers(room, nullptr, [&](OnlineUser& m) {
    auto msg = NewMessage(MSG_MEMBER_JOINED);
    msg->P1 = user.Seat;
    msg->P2 = user.ClientType;
    msg->P3 = static_cast<uint8_t>(user.UserID.size());
    msg->Text3 = user.UserID;
    QueueSend(m, msg);
  });
  user.VideoBase = 1;
  room.Members.push_back(user.Slot);
  log_.AddLog("Start downloading Document Size : " + std::to_string(room.Docs.size()));
  for (const MessagePtr& doc : room.Docs) QueueBulk(user, doc);
  if (!room.EventLog.empty()) QueueSend(user, EventLogMessage(room));
  --state_.LobbyCount;
  RefreshRoomList();
  return EnterResult::Entered;
}

void Rooms::ChangeSettings(Room& room, const std::string& title, const std::string& password,
                           uint8_t capacity) {
  // Nobody is put out when the capacity drops below the member count. With 5 members and a new
  // capacity of 3, entry is refused as full until fewer than 3 remain.
  room.Title = title;
  room.Password = password;
  room.Capacity = capacity > SeatCount ? SeatCount : capacity;
  RefreshRoomList();
}

void Rooms::SendRoomState(OnlineUser& user, uint8_t command) {
  if (Room* room = state_.RoomAt(user.RoomNo))
    QueueSend(user, RoomMessage(command, *room, RoomStatePayload(*room, user)));
}

void Rooms::SendRoomPreview(OnlineUser& user, uint8_t roomNo) {
  if (Room* room = state_.RoomAt(roomNo))
    QueueSend(user, RoomMessage(MSG_ROOM_PREVIEW, *room, RoomPreviewPayload(*room)));
}

void Rooms::SendCurrentPage(OnlineUser& user) {
  Room* room = state_.RoomAt(user.RoomNo);
  if (!room) return;
  const int p = room->CurrentPage;
  // With the page at stamp 5 and the user at 4, all its frames are sent and 5 is noted. Entering a
  // room sets the user's stamps to 0, so a page whose stamp is 0 counts as seen.
  if (p >= 0 && p < PageCount && user.SeenStamps[p] != room->PageStamps[p]) {
    // Seen now: a switch back to this page sends it nothing more.
    user.SeenStamps[p] = room->PageStamps[p];
    for (const MessagePtr& frame : room->PageLists[p]) QueueSend(user, frame);
  }
  // Sent on each call, whether or not the page was already seen.
  if (!room->EventLog.empty()) QueueSend(user, EventLogMessage(*room));
}

// A room in use but without members is left out and marked as not in use, so EnterNamedRoom then
// answers NoSuchRoom for it. It stays in ActiveRooms.
void Rooms::UpdateRoomList() {
  std::string text;
  for (Room* room : state_.ActiveRooms) {
    if (room->InUse == 1 && !room->Members.empty())
      text += RoomLine(*room) + "\r\n";
    else if (room->InUse == 1)
      room->InUse = 0;
  }
  roomList_ = std::make_shared<const Bytes>(text.begin(), text.end());
  emit events_.roomsChanged();
}

void Rooms::BroadcastRoomList() {
  // A client that is behind gets this one instead of the ones it has not been sent yet.
  state_.ForEachOnline([&](OnlineUser& u) { QueueLatest(u, RoomListMessage()); });
}

// The order matters: the broadcast sends whatever text roomList_ holds at that moment.
void Rooms::RefreshRoomList() {
  UpdateRoomList();
  BroadcastRoomList();
}

// Sends the text as last built, which is empty until the first UpdateRoomList.
void Rooms::SendRoomList(OnlineUser& user) { QueueSend(user, RoomListMessage()); }

MessagePtr Rooms::RoomListMessage() const {
  auto m = NewMessage(MSG_ROOM_LIST);
  m->LongValue = static_cast<int32_t>(roomList_->size());
  // Every recipient holds the same immutable text; a rebuild makes a new one.
  m->Data = DataBlock(roomList_);
  return m;
}

}  // namespace zul::server
