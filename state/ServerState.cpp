#include "state/ServerState.h"

#include <algorithm>

#include "common/Tick.h"

namespace zul::state {

namespace {

bool ValidSeat(int seat) { return seat >= 1 && seat <= SeatCount; }

struct KeyLess {
  bool operator()(const std::pair<std::string, UserRef>& e, const std::string& id) const {
    return CompareNoCase(e.first, id) < 0;
  }
  bool operator()(const std::string& id, const std::pair<std::string, UserRef>& e) const {
    return CompareNoCase(id, e.first) < 0;
  }
};

}  // namespace

ServerState::ServerState(int roomCount, int userCount) {
  roomCount = std::clamp(roomCount, 0, MaxRooms);
  userCount = std::clamp(userCount, 0, MaxUsers);

  roomStore_.reserve(roomCount);
  for (int n = 1; n <= roomCount; ++n) {
    auto room = std::make_unique<Room>();
    room->RoomNo = static_cast<uint8_t>(n);
    Rooms[n] = room.get();
    FreeRooms.push_back(room.get());
    roomStore_.push_back(std::move(room));
  }
  // Reserved once so that making rooms never allocates while clients are connected.
  ActiveRooms.reserve(roomCount);
  OnlineUsers.reserve(userCount);

  const uint32_t now = TickNow();
  userStore_.reserve(userCount);
  for (int id = 1; id <= userCount; ++id) {
    auto user = std::make_unique<OnlineUser>();
    user->SlotID = id;
    user->CheckTick = now;
    user->Budget = &Queues;
    FreeUsers.push_back(user.get());
    userStore_.push_back(std::move(user));
  }
}

Room* ServerState::RoomAt(int n) const {
  if (n < 1 || n > RoomCount()) return nullptr;
  return Rooms[n];
}

void ServerState::AddOnlineUser(const std::string& id, const UserRef& ref) {
  // After any entries with an equal key, so earlier logins keep their place.
  auto at = std::upper_bound(OnlineUsers.begin(), OnlineUsers.end(), id, KeyLess{});
  OnlineUsers.insert(at, {id, ref});
}

namespace {

// Among entries equal to id without regard to case, the one spelled exactly like id, else
// the first; end() when there is none.
template <typename It>
It FindEntry(It begin, It end, const std::string& id) {
  auto [lo, hi] = std::equal_range(begin, end, id, KeyLess{});
  if (lo == hi) return end;
  for (auto it = lo; it != hi; ++it)
    if (it->first == id) return it;
  return lo;
}

}  // namespace

void ServerState::RemoveOnlineUser(const std::string& id) {
  auto it = FindEntry(OnlineUsers.begin(), OnlineUsers.end(), id);
  if (it != OnlineUsers.end()) OnlineUsers.erase(it);
}

const UserRef* ServerState::LookupOnline(const std::string& id) const {
  auto it = FindEntry(OnlineUsers.begin(), OnlineUsers.end(), id);
  return it == OnlineUsers.end() ? nullptr : &it->second;
}

OnlineUser* ServerState::FindOnline(const std::string& id) const {
  const UserRef* ref = LookupOnline(id);
  OnlineUser* u = ref ? Follow(*ref) : nullptr;
  return u && u->UserID == id ? u : nullptr;
}

OnlineUser* ServerState::WalkOnline(const std::string& id) const {
  for (const auto& entry : OnlineUsers) {
    OnlineUser* user = Follow(entry.second);
    if (user && user->UserID == id) return user;
  }
  return nullptr;
}

bool ServerState::TakeSeat(OnlineUser& user, Room& room) {
  const int last = std::min<int>(room.Capacity, SeatCount);
  for (int seat = 1; seat <= last; ++seat) {
    if (room.Seats[seat] == 0) {
      room.Seats[seat] = 1;
      user.Seat = static_cast<uint8_t>(seat);
      return true;
    }
  }
  return false;
}

void ServerState::ReleaseSeat(OnlineUser& user, Room& room) {
  if (ValidSeat(user.Seat)) room.Seats[user.Seat] = 0;
  if (room.Members.empty()) room.InUse = 0;
}

void ServerState::ClearSeats(Room& room) {
  // Seats 31..100 and 131..200 are taken only in rooms of more than 30 seats, and are freed
  // one by one as their holders leave.
  for (int i = 1; i <= 30; ++i) {
    room.Seats[i] = 0;
    room.Seats[100 + i] = 0;
  }
}

int ServerState::FindVideoSlot(const Room& room, uint8_t seat) {
  for (int slot = 1; slot <= VideoSlotCount; ++slot)
    if (room.VideoSlots[slot] == seat) return slot;
  return 0;
}

void ServerState::CloseSeat(Room& room, uint8_t seat) {
  if (room.Kind != 3 || room.Capacity <= 10) return;
  const int slot = FindVideoSlot(room, seat);
  if (slot != 0) room.VideoSlots[slot] = 0;
}

void ServerState::JoinReseller(OnlineUser& user) {
  user.ResellerRecord = nullptr;
  auto it = Resellers.find(user.ResellerID);
  if (it == Resellers.end()) {
    // The key list compares without regard to case, like the other id lists.
    it = std::find_if(Resellers.begin(), Resellers.end(), [&](const auto& e) {
      return CompareNoCase(e.first, user.ResellerID) == 0;
    });
  }
  if (it == Resellers.end() || it->second == nullptr) return;
  user.ResellerRecord = it->second;
  it->second->Users.push_back(&user);
}

}  // namespace zul::state
