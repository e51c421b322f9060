#pragma once
// The server's rooms and users and the lists that index them. Owned by the main thread.
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Limits.h"
#include "common/Money.h"
#include "common/QueueLimits.h"
#include "common/RoomContentLimits.h"
#include "state/OnlineUser.h"
#include "state/Reseller.h"
#include "state/Room.h"

namespace zul::state {

class ServerState {
 public:
  // Makes roomCount rooms (1..roomCount) and userCount records (SlotID 1..userCount), both
  // capped at the table sizes.
  ServerState(int roomCount, int userCount);
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  int RoomCount() const { return static_cast<int>(roomStore_.size()); }
  int UserCount() const { return static_cast<int>(userStore_.size()); }

  // Room n, 1 <= n <= RoomCount(); nullptr outside that range.
  Room* RoomAt(int n) const;

  std::deque<Room*> FreeRooms;
  std::vector<Room*> ActiveRooms;
  std::array<Room*, MaxRooms + 1> Rooms{};        // [1..25]
  std::deque<OnlineUser*> FreeUsers;
  std::array<OnlineUser*, MaxUsers + 1> UserSlots{};    // [1..50], nullptr while free
  // Sorted by id without regard to letter case; the object is the user's UserRef.
  std::vector<std::pair<std::string, UserRef>> OnlineUsers;
  std::map<std::string, Reseller*> Resellers;  // filled from resellers.txt (server/Resellers)
  int32_t LobbyCount = 0;
  std::array<Money, 4> Prices{};                      // AChat, AConference, VChat, VConference
  int64_t TotalRead = 0;
  int64_t TotalSent = 0;
  int64_t TotalBytes = 0;
  // What each room may keep for joiners ([Limits], set at start-up).
  RoomContentLimits RoomContent;
  // What may wait for each user ([Limits]); every user record answers to it.
  QueueLimits Queues;

  // OnlineUsers maintenance (insert keeps the list sorted).
  void AddOnlineUser(const std::string& id, const UserRef& ref);
  void RemoveOnlineUser(const std::string& id);
  // Case-insensitive search of OnlineUsers; nullptr when absent (the entry may read nil).
  const UserRef* LookupOnline(const std::string& id) const;
  // The user on line under this id with its exact spelling; nullptr otherwise.
  OnlineUser* FindOnline(const std::string& id) const;
  // Every user on line whose connection is still there, in list order.
  template <typename F>
  void ForEachOnline(F f) const {
    for (const auto& entry : OnlineUsers)
      if (OnlineUser* u = Follow(entry.second)) f(*u);
  }
  // Walks OnlineUsers in order, skips nil entries, compares UserID exactly; first match.
  OnlineUser* WalkOnline(const std::string& id) const;

  static bool TakeSeat(OnlineUser& user, Room& room);
  static void ReleaseSeat(OnlineUser& user, Room& room);
  static void ClearSeats(Room& room);
  static int FindVideoSlot(const Room& room, uint8_t seat);
  static void CloseSeat(Room& room, uint8_t seat);
  void JoinReseller(OnlineUser& user);

 private:
  std::vector<std::unique_ptr<Room>> roomStore_;
  std::vector<std::unique_ptr<OnlineUser>> userStore_;
};

}  // namespace zul::state
