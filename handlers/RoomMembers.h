#pragma once
// The sender's room and its members, for the handlers that act inside a room. The command
// table has already checked that the sender is a member.
#include "server/Services.h"
#include "state/ForMembers.h"
#include "state/OnlineUser.h"
#include "state/Room.h"
#include "state/ServerState.h"
#include "state/Session.h"

namespace zul::handlers {

inline state::Room& SenderRoom(server::Services& s, state::Session& session) {
  return *s.State.RoomAt(session.User()->RoomNo);
}

// The sender is a member of the room its number names (state::IsMember).
inline bool SenderIsMember(const server::Services& s, const state::Session& session) {
  const state::OnlineUser* u = session.User();
  const state::Room* room = u ? s.State.RoomAt(u->RoomNo) : nullptr;
  return room && state::IsMember(*room, *u);
}

using state::ForMembers;

// Queues a relayed record for a member on the queue its command's registry entry names
// (protocol/CommandList.h): media urgent, page frames bulk, the rest send.
void Relay(state::OnlineUser& member, const protocol::MessagePtr& m);

}  // namespace zul::handlers
