#pragma once
// One room as the server keeps it. Rooms are created once at start-up and recycled; only
// the main thread changes them.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "common/Limits.h"
#include "common/OncePerMinute.h"
#include "protocol/Message.h"
#include "state/RoomPages.h"
#include "state/UserRef.h"

namespace zul::state {

struct OnlineUser;

// A room's recorded events, sent to each joiner as one message. Appends are cheap; a
// joiner gets an immutable snapshot, taken again only after the next append.
class RoomEventLog {
 public:
  // One event's record, whole or not at all: false when it would take the log past limit,
  // and for every later one, so a replay is always the room's events up to a point.
  bool Append(const uint8_t* bytes, size_t n, size_t limit) {
    if (full_ || bytes_.size() + n > limit) {
      full_ = true;
      return false;
    }
    bytes_.insert(bytes_.end(), bytes, bytes + n);
    snapshot_.reset();
    return true;
  }
  void Clear() {
    Bytes().swap(bytes_);  // the memory too
    snapshot_.reset();
    full_ = false;
  }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const SharedBytes& Snapshot() {
    if (!snapshot_) snapshot_ = std::make_shared<const Bytes>(bytes_);
    return snapshot_;
  }

 private:
  Bytes bytes_;
  SharedBytes snapshot_;
  bool full_ = false;
};

struct Room {
  uint8_t RoomNo = 0;
  uint8_t InUse = 0;
  std::string Title;
  std::string Password;
  std::string HostID;
  std::vector<UserRef> Members;
  uint8_t HostSeat = 0;
  uint8_t PresenterSeat = 0;
  uint8_t FloorSeat = 0;
  uint8_t Capacity = 0;
  uint8_t Kind = 0;  // 0..3: the price index; 3 also closes video slots of leavers
  // Host-paying rooms: the host pays every member's time when leaving; guests' time is
  // gathered here as they leave.
  uint8_t HostPays = 0;
  uint8_t HostCharged = 0;
  OnlineUser* Payer = nullptr;
  uint32_t GuestMs = 0;
  std::array<uint8_t, 256> VideoSlots{};
  std::array<uint8_t, SeatCount + 1> Seats{};  // 1..SeatCount; index 0 unused
  int32_t VideoWindow = 0;
  std::vector<protocol::MessagePtr> Docs;
  std::array<uint32_t, PageCount> PageStamps{};
  RoomPages PageLists;
  int32_t CurrentPage = 0;
  RoomEventLog EventLog;
  std::chrono::system_clock::time_point Created;
  // The budget warnings of this room's content, each logged at most once a minute.
  struct {
    OncePerMinute Page, Room, Events;
  } ContentWarnings;

  int64_t DocBytes() const {
    int64_t n = 0;
    for (const protocol::MessagePtr& doc : Docs) n += static_cast<int64_t>(doc->Data.size());
    return n;
  }
  // Everything the room keeps for joiners, in payload bytes.
  int64_t KeptBytes() const {
    return PageLists.Bytes() + DocBytes() + static_cast<int64_t>(EventLog.size());
  }

  // Lets go of what the room keeps for joiners (documents, pages, events) and of the memory
  // behind it; a copy still queued for a member stays valid until it is written.
  void ForgetContent() {
    std::vector<protocol::MessagePtr>().swap(Docs);
    PageLists.Clear();
    PageStamps.fill(0);
    EventLog.Clear();
    ContentWarnings = {};
  }
};

}  // namespace zul::state
