#pragma once
// The command handlers, one file per feature. Each runs in the main thread and returns
// true when the connection's idle turn follows: the record was handed on to queues or a
// room, or the command is answered by that turn (keep-alive, video base). False releases
// the record with the step.
#include "protocol/Message.h"
#include "server/Services.h"
#include "state/Session.h"

namespace zul::handlers {

using Handler = bool (*)(server::Services&, state::Session&, const protocol::MessagePtr&);

// Login and logoff.
bool Login(server::Services&, state::Session&, const protocol::MessagePtr&);
bool Logoff(server::Services&, state::Session&, const protocol::MessagePtr&);
// Account commands.
bool CheckId(server::Services&, state::Session&, const protocol::MessagePtr&);
bool CreateAccount(server::Services&, state::Session&, const protocol::MessagePtr&);
bool BalanceQuery(server::Services&, state::Session&, const protocol::MessagePtr&);
bool OnlineList(server::Services&, state::Session&, const protocol::MessagePtr&);
bool UserDirectory(server::Services&, state::Session&, const protocol::MessagePtr&);
// Adding coins: refill tickets and card orders.
bool RedeemTicket(server::Services&, state::Session&, const protocol::MessagePtr&);
bool CreditOrder(server::Services&, state::Session&, const protocol::MessagePtr&);
// Resellers.
bool ResellerLogin(server::Services&, state::Session&, const protocol::MessagePtr&);
bool ResellerSettings(server::Services&, state::Session&, const protocol::MessagePtr&);
// What a session tells about itself.
bool KeepAlive(server::Services&, state::Session&, const protocol::MessagePtr&);
bool VideoBase(server::Services&, state::Session&, const protocol::MessagePtr&);
bool PresenceState(server::Services&, state::Session&, const protocol::MessagePtr&);
// Friends, nicknames, friend requests and text messages between users.
bool AddFriend(server::Services&, state::Session&, const protocol::MessagePtr&);
bool DeleteFriend(server::Services&, state::Session&, const protocol::MessagePtr&);
bool SetNickname(server::Services&, state::Session&, const protocol::MessagePtr&);
bool AskFriend(server::Services&, state::Session&, const protocol::MessagePtr&);
bool TextMessage(server::Services&, state::Session&, const protocol::MessagePtr&);
// Rooms: making, entering, leaving, the list, settings and roles.
bool MakeRoom(server::Services&, state::Session&, const protocol::MessagePtr&);
bool EnterRoom(server::Services&, state::Session&, const protocol::MessagePtr&);
bool ExitRoom(server::Services&, state::Session&, const protocol::MessagePtr&);
bool RoomList(server::Services&, state::Session&, const protocol::MessagePtr&);
bool RoomPreview(server::Services&, state::Session&, const protocol::MessagePtr&);
bool Invite(server::Services&, state::Session&, const protocol::MessagePtr&);
bool RoomSettings(server::Services&, state::Session&, const protocol::MessagePtr&);
bool SetRole(server::Services&, state::Session&, const protocol::MessagePtr&);
// Relays between the members of a room.
bool Chat(server::Services&, state::Session&, const protocol::MessagePtr&);
bool RoomSignal(server::Services&, state::Session&, const protocol::MessagePtr&);
bool RoomEvent(server::Services&, state::Session&, const protocol::MessagePtr&);
bool PageFrame(server::Services&, state::Session&, const protocol::MessagePtr&);
bool MediaFrame(server::Services&, state::Session&, const protocol::MessagePtr&);
bool RoomBlock(server::Services&, state::Session&, const protocol::MessagePtr&);
bool VideoSlot(server::Services&, state::Session&, const protocol::MessagePtr&);
bool ClearPages(server::Services&, state::Session&, const protocol::MessagePtr&);

}  // namespace zul::handlers
