#pragma once
// A room's members: walking them, skipping those whose connection has let go of its record,
// and whether a user is one.
#include <algorithm>

#include "state/OnlineUser.h"
#include "state/Room.h"

namespace zul::state {

// Every member with a live connection, in joining order, skipping `except` (may be null).
template <typename F>
void ForMembers(Room& room, const OnlineUser* except, F f) {
  for (const UserRef& ref : room.Members)
    if (OnlineUser* m = Follow(ref); m && m != except) f(*m);
}

// The user's live connection is among the room's members. A user whose room closed under it
// keeps its number (HasRoomNumber) until it leaves, and that number may by then name a room
// made again for others, which it is no member of.
inline bool IsMember(const Room& room, const OnlineUser& user) {
  return Follow(user.Slot) == &user &&
         std::find(room.Members.begin(), room.Members.end(), user.Slot) != room.Members.end();
}

}  // namespace zul::state
