#pragma once
// A command that needs the account store: the store call runs on the store thread while
// this connection parses nothing more, so every byte it sent keeps its order and nothing is
// answered before it is stored; the other connections go on. The reply is written in the
// loop once the result is back. A connection goes on only once the store work its command
// posted is done, so one client has one command's store work queued at a time.
#include <cstdint>
#include <exception>
#include <functional>

#include "accounts/AccountStore.h"
#include "server/Services.h"
#include "state/Session.h"

namespace zul::handlers {

// `ask` runs on the store thread with the chosen store; `answer` in the main thread, with
// the reply emptied first, skipped when the connection ended meanwhile. When either throws,
// this connection ends with a log line naming `command`, as a failure inside any command does.
void AskStore(server::Services& s, state::Session& session, int command,
              std::function<void(accounts::AccountStore&)> ask, std::function<void()> answer);

// One step of a suspended command, run in the main thread with what the previous step threw:
// `step` returns true when it handed the connection on to a further step (which resumes it),
// false when the command is done. Skipped when the connection ended meanwhile. When the step
// posted store work nobody waits for (the other side's friend list), the connection resumes
// once that is done. The reply is written when the connection resumes: what a step put there
// stays for the steps after it (a login's reply, written before its friend requests are
// fetched).
using NextStep = std::function<void(std::exception_ptr)>;
NextStep WhileSuspended(server::Services& s, state::Session& session, int command,
                        std::function<bool()> step);

// After a step that began when the store had taken `posted` requests and the cluster
// `published` events: when the step posted store work, or published events that wait for
// room in the cluster link, the connection is suspended until those are done (the work
// stored, the events handed to the link) and true is returned; false when nothing waits.
// One client thus never has more than one step's events waiting, and the link holds at most
// its bound.
bool AfterOwnWork(server::Services& s, state::Session& session, int command, uint64_t posted,
                  uint64_t published);

// Suspends the connection until every store request posted so far is done (a command that
// posted store work nobody waits for: a coin write, a kept friend request).
void AfterPostedWork(server::Services& s, state::Session& session, int command);

// A store step of a command already suspended: `ask` on the store thread with the chosen
// store, then `next` in the main thread as WhileSuspended runs it.
void ThenStore(server::Services& s, state::Session& session, int command,
               std::function<void(accounts::AccountStore&)> ask, std::function<bool()> next);

// Runs `answer` (which writes the reply) once every coin write already posted has been stored
// or has failed and put the balance back: the client is told only figures the store holds.
// At once when none is on its way; otherwise this connection waits, the others do not.
void AfterCoinWrites(server::Services& s, state::Session& session, int command,
                     std::function<void()> answer);

}  // namespace zul::handlers
