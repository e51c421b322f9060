// What members of a room send each other: chat, signals, room events, whiteboard pages,
// media frames, room blocks and video slots.
#include <algorithm>

#include "common/Tick.h"
#include "handlers/Handlers.h"
#include "handlers/RoomMembers.h"
#include "protocol/Codes.h"
#include "protocol/Requests.h"
#include "protocol/ServerMessages.h"
#include "server/MessageLog.h"
#include "server/Metrics.h"
#include "state/Outbox.h"
#include "state/ServerState.h"

namespace zul::handlers {

using namespace zul::protocol;
using namespace zul::state;
using server::Services;

namespace {

// The relayed form of chat, signals and events: the fields they carry, nothing else.
MessagePtr Copy(const Message& m) {
  auto c = NewMessage(m.Command);
  c->P1 = m.P1;
  c->P2 = m.P2;
  c->P3 = m.P3;
  c->LongValue = m.LongValue;
  c->Text1 = m.Text1;
  return c;
}

// A page's stamp when it is started or cleared; 0 stays "never started".
uint32_t PageStampNow() {
  const uint32_t now = TickNow();
  return now != 0 ? now : 1;
}

void SendPage(Room& room, OnlineUser& member, int p) {
  if (member.SeenStamps[p] == room.PageStamps[p]) return;
  member.SeenStamps[p] = room.PageStamps[p];
  for (const MessagePtr& frame : room.PageLists[p]) QueueBulk(member, frame);
}

// One budget warning of a room, at most once a minute, with the repeats held back before it.
void Warn(Services& s, OncePerMinute& gate, const std::string& line) {
  if (!gate.Due(TickNow())) return;
  const uint32_t held = gate.HeldBack();
  s.Log.AddLog(held == 0 ? line : line + " (" + std::to_string(held) + " more since the last line)");
}

std::string RoomName(const Room& room) { return "Room " + std::to_string(room.RoomNo); }

// Code, int32 value and the text of 70, as a joiner's replay of the room's events. Past the
// budget the event still reaches the members; only joiners miss it.
void RecordEvent(Services& s, Room& room, const Message& m) {
  const RoomEventRequest event{m};
  Bytes record(5);
  record[0] = m.Command;
  StoreI32(record.data() + 1, event.Value());
  if (const uint8_t n = event.TextLength(); n > 0) {
    record.push_back(n);
    const size_t k = std::min<size_t>(n, event.Text().size());
    record.insert(record.end(), event.Text().begin(), event.Text().begin() + k);
  }
  const auto limit = static_cast<size_t>(s.State.RoomContent.EventBytesPerRoom);
  if (room.EventLog.Append(record.data(), record.size(), limit)) return;
  server::Metrics().Refused(server::Limit::EventBytesPerRoom);
  Warn(s, room.ContentWarnings.Events,
       RoomName(room) + ": recorded events reached [Limits] EventBytesPerRoom (" +
           std::to_string(limit) + " bytes); later events reach the members but no joiner");
}

// Keeps a frame of a started page for joiners, as far as the room's budgets allow.
void KeepFrame(Services& s, Room& room, int p, const MessagePtr& frame) {
  const RoomContentLimits& limits = s.State.RoomContent;
  const RoomPages::Outcome kept =
      room.PageLists.Keep(p, frame, room.CurrentPage, limits, room.DocBytes());
  if (kept.Refused == RoomPages::Refusal::PageFull)
    server::Metrics().Refused(server::Limit::PageBytesPerPage);
  else if (kept.Refused == RoomPages::Refusal::RoomFull || kept.DroppedPages > 0)
    server::Metrics().Refused(server::Limit::ContentBytesPerRoom);
  if (kept.Refused == RoomPages::Refusal::PageFull)
    Warn(s, room.ContentWarnings.Page,
         RoomName(room) + " page " + std::to_string(p) +
             ": kept frames reached [Limits] PageBytesPerPage (" +
             std::to_string(limits.PageBytesPerPage) +
             " bytes); its later frames reach the members but no joiner until it is started anew");
  else if (kept.Refused == RoomPages::Refusal::RoomFull || kept.DroppedPages > 0)
    Warn(s, room.ContentWarnings.Room,
         RoomName(room) + ": kept pages reached [Limits] ContentBytesPerRoom (" +
             std::to_string(limits.ContentBytesPerRoom) +
             " bytes); the pages started longest ago are dropped, and joiners miss them");
}

}  // namespace

Handled Chat(Services& s, Session& session, const MessagePtr& m) {
  server::Metrics().Relay(server::RelayKind::Chat);
  const MessagePtr out = Copy(*m);
  ForMembers(SenderRoom(s, session), nullptr, [&](OnlineUser& member) { Relay(member, out); });
  return Handled::Done;
}

Handled RoomSignal(Services& s, Session& session, const MessagePtr& m) {
  server::Metrics().Relay(server::RelayKind::Signal);
  const MessagePtr out = Copy(*m);
  ForMembers(SenderRoom(s, session), session.User(),
             [&](OnlineUser& member) { Relay(member, out); });
  return Handled::Done;
}

Handled RoomEvent(Services& s, Session& session, const MessagePtr& m) {
  server::Metrics().Relay(server::RelayKind::Event);
  Room& room = SenderRoom(s, session);
  const MessagePtr out = Copy(*m);
  ForMembers(room, session.User(), [&](OnlineUser& member) { Relay(member, out); });
  RecordEvent(s, room, *m);
  if (m->Command != CMD_ROOM_EVENT_SWITCH_PAGE) return Handled::Done;
  const int p = RoomEventRequest{*m}.Value() & 0xFFFF;
  // A page outside the room's pages is relayed and recorded but switches nothing.
  if (p == room.CurrentPage || p >= PageCount) return Handled::Done;
  room.CurrentPage = p;
  ForMembers(room, nullptr, [&](OnlineUser& member) { SendPage(room, member, p); });
  return Handled::Done;
}

Handled PageFrame(Services& s, Session& session, const MessagePtr& m) {
  Room& room = SenderRoom(s, session);
  OnlineUser& u = *session.User();
  const bool start = m->Command == CMD_PAGE_START || m->Command == CMD_PAGE_START_LAST;
  if (start) {
    const PageStartRequest range{*m};
    u.PageNo = range.FirstPage();
    u.PageLast = range.LastPage();
  }
  const int p = u.PageNo;
  if (p >= PageCount) return Handled::Done;  // acknowledged, dropped here
  server::Metrics().Relay(server::RelayKind::Page);
  if (start) {
    room.PageStamps[p] = PageStampNow();
    room.PageLists.Restart(p);  // queued frames stay valid until written
    u.PageUploaded = 0;
    u.SeenStamps[p] = room.PageStamps[p];
  }
  if (m->Command == CMD_PAGE_START_LAST || m->Command == CMD_PAGE_DATA_LAST) u.PageUploaded = 1;
  // A page never started is never replayed (a joiner's stamps and the page's are both 0),
  // so its frames are relayed only: kept, they would pile up for nobody.
  if (room.PageStamps[p] != 0) KeepFrame(s, room, p, m);
  ForMembers(room, &u, [&](OnlineUser& member) {
    member.SeenStamps[p] = room.PageStamps[p];
    Relay(member, m);
  });
  return Handled::Relayed;
}

Handled MediaFrame(Services& s, Session& session, const MessagePtr& m) {
  server::Metrics().Relay(server::RelayKind::Media);
  Room& room = SenderRoom(s, session);
  const OnlineUser& u = *session.User();
  const uint8_t seat = u.Seat;
  const bool fromFloor = room.FloorSeat == seat;
  // The relayed frame names its sender's seat and whether it holds the floor.
  m->P1 = seat;
  m->P2 = fromFloor ? 1 : 0;
  ForMembers(room, &u, [&](OnlineUser& member) {
    const int base = member.VideoBase;
    if (m->Command != CMD_MEDIA_VIDEO || fromFloor ||
        (base <= seat && seat < base + room.VideoWindow)) {
      Relay(member, m);
    }
  });
  return Handled::Relayed;
}

Handled RoomBlock(Services& s, Session& session, const MessagePtr& m) {
  server::Metrics().Relay(server::RelayKind::Block);
  ForMembers(SenderRoom(s, session), nullptr, [&](OnlineUser& member) { Relay(member, m); });
  return Handled::Relayed;
}

Handled VideoSlot(Services& s, Session& session, const MessagePtr& m) {
  server::Metrics().Relay(server::RelayKind::VideoSlot);
  Room& room = SenderRoom(s, session);
  const VideoSlotRequest request{*m};
  if (request.Seat() != 0) ServerState::CloseSeat(room, request.Seat());
  room.VideoSlots[request.Slot()] = request.Seat();
  const MessagePtr out = VideoSlotMessage(request.Slot(), request.Seat());
  ForMembers(room, nullptr, [&](OnlineUser& member) { Relay(member, out); });
  return Handled::Done;
}

// 143: the sender's page range loses its kept frames, as a new start does for one page.
Handled ClearPages(Services& s, Session& session, const MessagePtr&) {
  Room& room = SenderRoom(s, session);
  const OnlineUser& u = *session.User();
  const int first = std::min<int>(u.PageNo, PageCount - 1);
  const int last = std::min<int>(u.PageLast, PageCount - 1);
  const uint32_t now = PageStampNow();
  for (int p = first; p <= last; ++p) {
    room.PageStamps[p] = now;
    room.PageLists.Restart(p);
  }
  return Handled::Done;
}

}  // namespace zul::handlers
