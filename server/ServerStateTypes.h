#pragma once
// One room and one connected user, as the server keeps them. Both are created once at
// start-up and recycled; only the UI thread changes them, except the few fields a
// connection thread writes from its parse step, which are atomic.
#include <QDateTime>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/tuloheaders.h"

namespace zul {

struct TArxUser;
struct TResellerRecord;

// A connection's current-user field. Room member lists and the online list hold references
// to it, not to the user record: once the connection lets go (User := nullptr) every such
// reference reads nil. The cell lives as long as anyone holds a reference.
struct CurrentUserField {
  TArxUser* User = nullptr;
};
using SlotRef = std::shared_ptr<CurrentUserField>;

inline TArxUser* Follow(const SlotRef& ref) { return ref ? ref->User : nullptr; }

// Case-insensitive ordering for ids (ASCII letters; ids are single-byte text).
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
int CompareNoCase(const std::string& a, const std::string& b);

using MessageQueue = std::deque<MessagePtr>;

// A room's recorded events, sent to each joiner as one message. Appends are cheap; a
// joiner gets an immutable snapshot, taken again only after the next append.
class TMediaHeader {
 public:
  void Append(const uint8_t* bytes, size_t n) {
    bytes_.insert(bytes_.end(), bytes, bytes + n);
    snapshot_.reset();
  }
  void Clear() {
    bytes_.clear();
    snapshot_.reset();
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
};

struct TArxRoom {
  uint8_t HostCharged = 0;
  uint8_t InUse = 0;
  std::string Title;
  std::string Password;
  std::string HostID;
  std::string HostName;
  std::string CreatorID;
  std::vector<SlotRef> Members;
  uint8_t HostSeat = 0;
  uint8_t PresenterSeat = 0;
  uint8_t FloorSeat = 0;
  uint8_t RoomNo = 0;
  TArxUser* Host = nullptr;
  TArxUser* Presenter = nullptr;
  TArxUser* FloorHolder = nullptr;
  TArxUser* Payer = nullptr;
  std::array<uint8_t, 256> VideoSlots{};
  std::array<uint8_t, 201> Seats{};  // 1..200; index 0 unused
  std::vector<MessagePtr> Docs;
  std::array<uint32_t, 20> PageStamps{};
  std::array<std::vector<MessagePtr>, 20> PageLists;
  int32_t CurrentPage = 0;
  uint8_t HostPays = 0;
  uint32_t GuestMs = 0;
  int32_t PageBytes = 0;
  TMediaHeader MediaHeader;
  int32_t VideoWindow = 0;
  uint8_t Capacity = 0;
  uint8_t Kind = 0;
  QDate CreatedDate;
  QTime CreatedTime;
};

struct TArxUser {
  TResellerRecord* Reseller = nullptr;
  std::string ResellerID;
  uint8_t SameAddress = 0;
  std::string LocalAddress;
  uint8_t ServicePlan = 0;
  uint32_t EnterTick = 0;
  uint32_t ExitTick = 0;
  SlotRef Slot;  // the owning connection's current-user field
  MessageQueue SendQueue;
  MessageQueue UrgentQueue;
  MessageQueue BulkQueue;
  std::string UserID;
  std::string Password;
  std::string DisplayName;
  std::string NickName;
  std::atomic<uint8_t> PageNo{0};
  std::atomic<uint8_t> PageLast{0};
  std::atomic<int32_t> RoomNo{0};
  std::vector<SlotRef>* RoomMembers = nullptr;
  int32_t SlotID = 0;
  uint8_t Seat = 0;
  std::atomic<uint8_t> VideoBase{1};
  std::atomic<int32_t> SentBytes{0};
  std::atomic<int32_t> ReadBytes{0};
  uint8_t ClientType = 1;
  std::string RemoteAddress;
  uint32_t RoomMs = 0;
  std::atomic<uint32_t> CheckTick{0};
  TMyReadThread* Connection = nullptr;
  std::array<uint32_t, 20> SeenStamps{};
  int32_t LastBuffer = 0;
  uint8_t LobbyMediaOff = 0;
  uint8_t PageUploaded = 1;
  std::string Email;
  std::map<std::string, TNickNameObject, CaseInsensitiveLess> Friends;
  std::vector<std::string> OnlineFriends;
  std::vector<std::string> FriendLines;
  Money Balance = 0;
  std::atomic<uint8_t> PresenceState{0};
  // Messages in the three queues; only the UI thread changes it, so a connection can see
  // without a hand-off that it has nothing to send.
  std::atomic<int32_t> QueuedCount{0};
  // Payload bytes in the three queues (UI thread only): a client that cannot keep up is let
  // go before its backlog can grow without bound.
  int64_t QueuedBytes = 0;
};

// Reseller record; the server has no source of them, so the list stays empty.
struct TResellerRecord {
  std::string Key;
  std::string Password;
  uint8_t LoggedIn = 0;
  std::vector<TArxUser*> Users;
  Money FirstFigure = 0;
  std::string TextFigure;
  Money SecondFigure = 0;
  bool Switch = false;
  std::string Settings;
};

}  // namespace zul
