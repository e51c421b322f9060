#pragma once
// The server's rooms and users and the lists that index them. Owned by the UI thread.
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/ServerStateTypes.h"

namespace zul {

constexpr int MaxRooms = 25;
constexpr int MaxUsers = 50;

class TServerState {
 public:
  // Makes roomCount rooms (1..roomCount) and userCount records (SlotID 1..userCount), both
  // capped at the table sizes.
  TServerState(int roomCount, int userCount);
  TServerState(const TServerState&) = delete;
  TServerState& operator=(const TServerState&) = delete;

  int RoomCount() const { return static_cast<int>(roomStore_.size()); }
  int UserCount() const { return static_cast<int>(userStore_.size()); }

  // Room n, 1 <= n <= RoomCount(); nullptr outside that range.
  TArxRoom* Room(int n) const;

  std::deque<TArxRoom*> FreeRooms;
  std::vector<TArxRoom*> ActiveRooms;
  std::array<TArxRoom*, MaxRooms + 1> Rooms{};        // [1..25]
  std::deque<TArxUser*> FreeUsers;
  std::array<TArxUser*, MaxUsers + 1> UserSlots{};    // [1..50], nullptr while free
  // Sorted by id without regard to letter case; the object is the user's SlotRef.
  std::vector<std::pair<std::string, SlotRef>> OnlineUsers;
  std::map<std::string, TResellerRecord*> Resellers;  // no source: stays empty
  int32_t LobbyCount = 0;
  std::array<Money, 4> Prices{};                      // AChat, AConference, VChat, VConference
  int64_t TotalRead = 0;
  int64_t TotalSent = 0;
  int64_t TotalBytes = 0;

  // OnlineUsers maintenance (insert keeps the list sorted).
  void AddOnlineUser(const std::string& id, const SlotRef& ref);
  void RemoveOnlineUser(const std::string& id);
  // Case-insensitive search of OnlineUsers; nullptr when absent (the entry may read nil).
  const SlotRef* LookupOnline(const std::string& id) const;
  // Walks OnlineUsers in order, skips nil entries, compares UserID exactly; first match.
  TArxUser* WalkOnline(const std::string& id) const;

  static bool TakeSeat(TArxUser& user, TArxRoom& room);
  static void ReleaseSeat(TArxUser& user, TArxRoom& room);
  static void ClearSeats(TArxRoom& room);
  static int FindVideoSlot(const TArxRoom& room, uint8_t seat);
  static void CloseSeat(TArxRoom& room, uint8_t seat);
  void JoinReseller(TArxUser& user);

 private:
  std::vector<std::unique_ptr<TArxRoom>> roomStore_;
  std::vector<std::unique_ptr<TArxUser>> userStore_;
};

}  // namespace zul
