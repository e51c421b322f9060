#pragma once
// Walking a room's members, skipping those whose connection has let go of its record.
#include "state/OnlineUser.h"
#include "state/Room.h"

namespace zul::state {

// Every member with a live connection, in joining order, skipping `except` (may be null).
template <typename F>
void ForMembers(Room& room, const OnlineUser* except, F f) {
  for (const UserRef& ref : room.Members)
    if (OnlineUser* m = Follow(ref); m && m != except) f(*m);
}

}  // namespace zul::state
