/*
 * Puts users into rooms and builds the messages that describe those rooms. MakeRoom moves a room
 * from FreeRooms to ActiveRooms with the user as its first member; EnterRoom adds a user to a room
 * already in use, named by the number and password the caller has stored in the user. Both rebuild
 * the list text in roomList_ through UpdateRoomList, but only EnterRoom broadcasts it; after
 * MakeRoom the sending is left to the caller. The Send methods look a room up by number and queue
 * its state, preview or current page to one user.
 */
#include <QDateTime>
#include <cstdio>

#include "engine/Commands.h"
#include "engine/ReadWriteThreads.h"
#include "server/Queues.h"
#include "server/ServerOperations.h"
#include "server/ServerUnit.h"

namespace zul {
namespace {

// Lowest byte first, so 258 goes out as 2, 1, 0, 0. The cast to unsigned keeps the shift well
// defined for negative values.
void PutI32(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// Seat, id length and id of every member whose connection is still there.
void AppendMemberBlock(Bytes& b, const TArxRoom& room) {
  b.push_back(static_cast<uint8_t>(room.Members.size()));
  // Gathered apart because the byte length goes in front of the entries and is known only after
  // the loop. Ids "ab" and "xyz" take 4 and 5 bytes with their seat and length bytes, so 9 is
  // written first.
  Bytes block;
  for (const SlotRef& ref : room.Members) {
    const TArxUser* m = Follow(ref);
    if (!m) continue;
    block.push_back(m->Seat);
    // The same n bounds the copy below, so the length byte matches the bytes that follow it.
    const auto n = static_cast<uint8_t>(m->UserID.size());
    block.push_back(n);
    block.insert(block.end(), m->UserID.begin(), m->UserID.begin() + n);
  }
  PutI32(b, static_cast<int32_t>(block.size()));
  b.insert(b.end(), block.begin(), block.end());
}

// Eleven fixed bytes, starting with the receiver's own seat, then the title behind its length
// byte, then the member block. The payload therefore differs from one receiver to the next.
Bytes RoomStatePayload(const TArxRoom& room, const TArxUser& user) {
  Bytes b{user.Seat, room.HostSeat, room.PresenterSeat, room.FloorSeat, room.Capacity, room.Kind,
          room.VideoSlots[1], room.VideoSlots[2], room.VideoSlots[3], room.VideoSlots[4],
          room.HostPays};
  const auto n = static_cast<uint8_t>(room.Title.size());
  b.push_back(n);
  b.insert(b.end(), room.Title.begin(), room.Title.begin() + n);
  AppendMemberBlock(b, room);
  return b;
}

// Shorter than the state payload: no title and no seat of the receiver, who need not be a member.
Bytes RoomPreviewPayload(const TArxRoom& room) {
  Bytes b{room.HostSeat, room.PresenterSeat, room.FloorSeat, room.Capacity};
  AppendMemberBlock(b, room);
  return b;
}

// Both callers check first that the header is not empty.
MessagePtr MediaHeaderMessage(TArxRoom& room) {
  auto m = NewMessage(CMD_PAGE_MEDIA_HEADER);
  m->LongValue = static_cast<int32_t>(room.MediaHeader.size());
  m->Data = DataBlock(room.MediaHeader.Snapshot());
  return m;
}

// A leading "p" marks a room with a password, a blank one without. Room 7 with 3 members and the
// title Chat gives "p  7/  3/Chat". The title is joined outside the fixed buffer, so its length
// does not matter to snprintf.
std::string RoomLine(const TArxRoom& room) {
  char head[32];
  std::snprintf(head, sizeof head, room.Password.empty() ? " %3d/%3d/" : "p%3d/%3d/",
                int(room.RoomNo), int(room.Members.size()));
  return head + room.Title;
}

}  // namespace

// Returns 0 when the room is made and 1 when none is free; in the second case the user is left
// unchanged.
int TRoomBook::MakeRoom(const std::string& title, TArxUser& user, uint8_t capacity,
                        const std::string& password, uint8_t kind, uint8_t hostPays) {
  TDazuvAvadodeForm& form = ops_.Form;
  TServerState& st = form.State();
  if (st.FreeRooms.empty()) {
    form.ViewLine("No Empty Room : ");
    form.Log->AppendRaw("No Empty Room\r\n");
    return 1;
  }
  TArxRoom& room = *st.FreeRooms.front();
  user.RoomNo = room.RoomNo;
  st.FreeRooms.pop_front();
  TServerState::ClearSeats(room);

  room.Host = &user;
  room.Kind = kind;
  room.GuestMs = 0;
  room.HostCharged = 0;
  room.HostID = user.UserID;
  room.HostName = user.DisplayName;
  room.Presenter = room.FloorHolder = &user;
  room.InUse = 1;
  room.CreatorID = user.UserID;
  room.Title = title;
  // The maker holds all three roles. They are set to seat 1 before TakeSeat runs below, which
  // relies on the table just cleared giving out seat 1 first.
  room.HostSeat = room.PresenterSeat = room.FloorSeat = 1;
  room.MediaHeader.Clear();
  room.Members.clear();
  const QDateTime now = QDateTime::currentDateTime();
  room.CreatedDate = now.date();
  room.CreatedTime = now.time();
  room.Members.push_back(user.Slot);
  room.Capacity = capacity > 200 ? 200 : capacity;  // the seat table's size
  room.Password = password;
  room.VideoWindow = 10;
  room.CurrentPage = 0;
  // Only an exact 1 turns host paying on; any other value is stored as 0.
  room.HostPays = hostPays == 1 ? 1 : 0;
  form.ViewLine(room.HostPays ? "Host Paying Room Created" : "No Host Paying Room Created");

  room.Payer = &user;
  TServerState::TakeSeat(user, room);
  user.RoomMembers = &room.Members;
  user.VideoBase = 1;
  // Must come before UpdateRoomList, which reads ActiveRooms. The member was added earlier for the
  // same reason: a room without members would be marked as not in use there.
  st.ActiveRooms.push_back(&room);

  emit form.roomRowAdded(room.RoomNo);
  UpdateRoomList();
  form.SetPanel(2, QString::number(st.ActiveRooms.size()));
  form.AddLog("Make Room Success : " + std::to_string(room.Capacity) + " " +
              std::to_string(room.Capacity));
  --st.LobbyCount;
  ops_.Presence.BroadcastServerStatus();
  return 0;
}

// Returns 0 on entry, 1 full, 2 wrong password, 3 no such room, 4 number below one, 6 no balance.
// Every check comes before the first change, so a refusal leaves the room as it was.
int TRoomBook::EnterRoom(TArxUser& user) {
  TDazuvAvadodeForm& form = ops_.Form;
  TServerState& st = form.State();
  const int32_t n = user.RoomNo;
  if (n < 1) return 4;
  if (n > st.RoomCount()) return 3;
  TArxRoom& room = *st.Room(n);
  // A room in range that nobody has made is as absent as one out of range.
  if (room.InUse == 0) return 3;
  // Guests of a host-paying room need no balance; elsewhere a balance of exactly 0 is refused too.
  if (room.HostPays != 1 && user.Balance <= 0) return 6;
  if (room.Members.size() >= room.Capacity) return 1;
  if (room.Password != user.Password) return 2;

  // The seat is taken before the notices are built, because they carry it.
  TServerState::TakeSeat(user, room);
  user.RoomMembers = &room.Members;
  user.SeenStamps.fill(0);
  // The newcomer joins Members only after this loop, so it gets no notice of its own arrival.
  for (const SlotRef& ref : room.Members) {
    TArxUser* m = Follow(ref);
    if (!m) continue;
    auto msg = NewMessage(MSG_MEMBER_JOINED);
    msg->P1 = user.Seat;
    msg->P2 = user.ClientType;
    msg->P3 = static_cast<uint8_t>(user.UserID.size());
    msg->Text3 = user.UserID;
    QueueSend(*m, msg);
  }
  if (user.Connection) user.Connection->CurrentRoom = &room;
  user.VideoBase = 1;
  room.Members.push_back(user.Slot);
  form.AddLog("Start downloading Document Size : " + std::to_string(room.Docs.size()));
  for (const MessagePtr& doc : room.Docs) QueueBulk(user, doc);
  if (!room.MediaHeader.empty()) QueueSend(user, MediaHeaderMessage(room));
  --st.LobbyCount;
  // Rebuilt after the newcomer was added, so the listed member count includes it.
  UpdateRoomList();
  BroadcastRoomList();
  return 0;
}

// For a room without members the message carries only the command and the room kind.
void TRoomBook::SendRoomState(TArxUser& user, uint8_t command) {
  TArxRoom* room = ops_.Form.State().Room(user.RoomNo);
  if (!room) return;
  auto m = NewMessage(command);
  m->P1 = room->Kind;
  if (!room->Members.empty()) {
    Bytes payload = RoomStatePayload(*room, user);
    // The length is read before the payload is moved into Data.
    m->ShortLen = static_cast<uint16_t>(payload.size());
    m->Data = DataBlock(std::move(payload));
  }
  QueueSend(user, m);
}

void TRoomBook::SendRoomPreview(TArxUser& user, uint8_t roomNo) {
  TArxRoom* room = ops_.Form.State().Room(roomNo);
  if (!room) return;
  auto m = NewMessage(MSG_ROOM_PREVIEW);
  m->P1 = room->Kind;
  if (!room->Members.empty()) {
    Bytes payload = RoomPreviewPayload(*room);
    m->ShortLen = static_cast<uint16_t>(payload.size());
    m->Data = DataBlock(std::move(payload));
  }
  QueueSend(user, m);
}

void TRoomBook::SendCurrentPage(TArxUser& user) {
  TArxRoom* room = ops_.Form.State().Room(user.RoomNo);
  if (!room) return;
  const int p = room->CurrentPage;
  // The range test comes first because p indexes the stamp and page tables. The frames go out only
  // when the user's stamp differs from the page's; the media header below does not depend on that.
  if (p >= 0 && p < 20 && user.SeenStamps[p] != room->PageStamps[p])
    for (const MessagePtr& frame : room->PageLists[p]) QueueSend(user, frame);
  if (!room->MediaHeader.empty()) QueueSend(user, MediaHeaderMessage(*room));
}

// Builds one line for each room in use that has members. A room in use without members is marked
// as not in use, which makes EnterRoom refuse it.
void TRoomBook::UpdateRoomList() {
  TDazuvAvadodeForm& form = ops_.Form;
  std::string text;
  for (TArxRoom* room : form.State().ActiveRooms) {
    // Caught room by room, so one failing line does not cost the list the others.
    try {
      if (room->InUse == 1 && !room->Members.empty())
        text += RoomLine(*room) + "\r\n";
      else if (room->InUse == 1)
        room->InUse = 0;
    } catch (...) {
      form.AddLog("Update RoomList Error!!!");
    }
  }
  roomList_ = std::make_shared<const Bytes>(text.begin(), text.end());
  emit form.roomsChanged();
}

MessagePtr TRoomBook::RoomListMessage() const {
  auto m = NewMessage(MSG_ROOM_LIST);
  m->LongValue = static_cast<int32_t>(roomList_->size());
  // Every recipient holds the same immutable text; a rebuild makes a new one.
  m->Data = DataBlock(roomList_);
  return m;
}

// Sends the text as last built, so a change has to pass through UpdateRoomList first. The inner
// catch lets the loop go on to the next user when queueing to one throws.
void TRoomBook::BroadcastRoomList() {
  TDazuvAvadodeForm& form = ops_.Form;
  try {
    for (const auto& [id, ref] : form.State().OnlineUsers) {
      TArxUser* u = Follow(ref);
      if (!u) continue;
      try {
        QueueSend(*u, RoomListMessage());
      } catch (...) {
        form.ViewLine("3");
      }
    }
  } catch (...) {
    form.ViewLine("Room List Exception");
  }
}

void TRoomBook::SendRoomList(TArxUser& user) { QueueSend(user, RoomListMessage()); }

}  // namespace zul
