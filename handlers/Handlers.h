#pragma once
// The command handlers, one file per feature. Each runs in the main thread.
#include "protocol/Message.h"
#include "server/Services.h"
#include "state/Session.h"

namespace zul::handlers {

// What follows a handler. `IdleTurn`: the connection's idle turn comes next, as the record
// was handed on to queues, or the command is answered by that turn (keep-alive, video base).
// `Relayed`: the same for a frame handed on to a room's members, whose keep-alive may wait
// for the connection's next write (state::AfterCommand). `Done` releases the record with
// the step.
enum class Handled { Done, IdleTurn, Relayed };

using Handler = Handled (*)(server::Services&, state::Session&, const protocol::MessagePtr&);

// Login (LoginFlow.cpp) and logoff.
Handled Login(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled Logoff(server::Services&, state::Session&, const protocol::MessagePtr&);
// Account commands.
Handled CheckId(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled CreateAccount(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled BalanceQuery(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled OnlineList(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled UserDirectory(server::Services&, state::Session&, const protocol::MessagePtr&);
// Adding coins: refill tickets and card orders.
Handled RedeemTicket(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled CreditOrder(server::Services&, state::Session&, const protocol::MessagePtr&);
// Resellers.
Handled ResellerLogin(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled ResellerSettings(server::Services&, state::Session&, const protocol::MessagePtr&);
// What a session tells about itself.
Handled KeepAlive(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled VideoBase(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled PresenceState(server::Services&, state::Session&, const protocol::MessagePtr&);
// Friends, nicknames, friend requests and text messages between users.
Handled AddFriend(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled DeleteFriend(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled SetNickname(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled AskFriend(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled TextMessage(server::Services&, state::Session&, const protocol::MessagePtr&);
// Rooms: making, entering, leaving, the list, settings and roles.
Handled MakeRoom(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled EnterRoom(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled ExitRoom(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled RoomList(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled RoomPreview(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled Invite(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled RoomSettings(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled SetRole(server::Services&, state::Session&, const protocol::MessagePtr&);
// Relays between the members of a room.
Handled Chat(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled RoomSignal(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled RoomEvent(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled PageFrame(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled MediaFrame(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled RoomBlock(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled VideoSlot(server::Services&, state::Session&, const protocol::MessagePtr&);
Handled ClearPages(server::Services&, state::Session&, const protocol::MessagePtr&);

}  // namespace zul::handlers
