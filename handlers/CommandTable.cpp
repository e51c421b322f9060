#include "handlers/CommandTable.h"

#include <algorithm>
#include <array>
#include <exception>

#include "handlers/Handlers.h"
#include "handlers/RoomMembers.h"
#include "handlers/StoreRequest.h"
#include "protocol/Commands.h"
#include "server/AccountStoreThread.h"
#include "server/ClusterEvents.h"
#include "server/MessageLog.h"
#include "state/OnlineUser.h"
#include "state/Outbox.h"
#include "state/ServerState.h"

namespace zul::handlers {

using namespace zul::protocol;

namespace {

// Decoded, acted on by nobody (142, 146, 152).
constexpr Handler NoHandler = nullptr;

struct Binding {
  uint8_t First;
  uint8_t Last;
  Handler Run;
};

// The handlers' half of the command list; the protocol's half is its registry.
#define ZUL_HANDLER_ENTRY(first, last, name, decoder, handler, access, answer) \
  Binding{first, last, handler},
constexpr Binding Bindings[] = {ZUL_CLIENT_COMMANDS(ZUL_HANDLER_ENTRY)};
#undef ZUL_HANDLER_ENTRY

constexpr std::array<Handler, 256> BuildTable() {
  std::array<Handler, 256> t{};
  for (const Binding& b : Bindings)
    for (int c = b.First; c <= b.Last; ++c) t[c] = b.Run;
  return t;
}
constexpr std::array<Handler, 256> Handlers = BuildTable();

// Who may send the command. A connection's decoder already ends one that sends a command
// needing a login before it (the record never comes here); the room rule needs the rooms.
bool Admitted(const CommandInfo& info, const server::Services& services,
              const state::Session& session) {
  switch (info.Who) {
    case Access::BeforeLogin: return true;
    case Access::LoggedIn: return session.LoggedIn;
    case Access::InRoom: return session.LoggedIn && SenderIsMember(services, session);
  }
  return false;
}

}  // namespace

state::AfterCommand Execute(server::Services& services, state::Session& session,
                            const MessagePtr& m) {
  using state::AfterCommand;
  const CommandInfo* info = FindCommand(m->Command);
  const Handler run = Handlers[m->Command];
  if (!info || !run || !Admitted(*info, services, session)) return AfterCommand::Nothing;
  try {
    const uint64_t posted = services.Accounts.Posted();
    const uint64_t published = services.Cluster.Admission().Published();
    const Handled handled = run(services, session, m);
    // Store work the command posted without waiting for it (a room left and charged) is done,
    // and its cluster events are in the link, before the connection goes on.
    if (!session.Suspended()) AfterOwnWork(services, session, m->Command, posted, published);
    switch (handled) {
      case Handled::Done: return AfterCommand::Nothing;
      case Handled::IdleTurn: return AfterCommand::IdleTurn;
      case Handled::Relayed: return AfterCommand::IdleTurnKeepAliveLater;
    }
    return AfterCommand::Nothing;
  } catch (const std::exception& e) {
    services.Log.AddLog("Command " + std::to_string(m->Command) + " failed : " + e.what());
    throw;
  } catch (...) {
    services.Log.AddLog("Command " + std::to_string(m->Command) + " failed");
    throw;
  }
}

void Relay(state::OnlineUser& member, const MessagePtr& m) {
  const CommandInfo* info = FindCommand(m->Command);
  switch (info ? info->Reply : Answer::Send) {
    case Answer::Urgent: state::QueueUrgent(member, m); break;
    case Answer::Bulk: state::QueueBulk(member, m); break;
    default: state::QueueSend(member, m); break;
  }
}

}  // namespace zul::handlers
