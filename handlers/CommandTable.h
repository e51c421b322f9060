#pragma once
// The entry points a connection reaches through the application: one command executed by
// its code, and the five-second balance check.
#include <cstdint>

#include "protocol/Message.h"
#include "server/Services.h"
#include "state/ConnectionHost.h"
#include "state/Session.h"

namespace zul::handlers {

// Looks the command up and runs its handler: what follows it, by the handler's result
// (Handlers.h). A command with no handler, or a relay from a user who is not a member of the
// room, does nothing.
state::AfterCommand Execute(server::Services& services, state::Session& session,
                            const protocol::MessagePtr& m);

// The check that a user in a room can still pay for it (BalanceCheck.cpp).
void BalanceCheck(server::Services& services, state::Session& session, uint32_t now);

}  // namespace zul::handlers
