#pragma once
// A command that needs the account store: the store call runs on the store thread while
// this connection parses nothing more, so every byte it sent keeps its order and nothing is
// answered before it is stored; the other connections go on. The reply is written in the
// loop once the result is back. A connection goes on only once the store work its command
// posted is done, so one client has one command's store work queued at a time.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "accounts/AccountStore.h"
#include "accounts/LoginCheck.h"
#include "server/Services.h"
#include "state/Session.h"

namespace zul::handlers {

// `ask` runs on the store thread with the chosen store; `answer` in the main thread, with
// the reply emptied first, skipped when the connection ended meanwhile. When either throws,
// this connection ends with a log line naming `command`, as a failure inside any command does.
void AskStore(server::Services& s, state::Session& session, int command,
              std::function<void(accounts::AccountStore&)> ask, std::function<void()> answer);

// What a step of a suspended command leaves behind. `Suspended`: it handed the connection on
// to a further step, which resumes it; `Done`: the command is done and the connection goes on.
enum class Handed { Done, Suspended };

// One step of a suspended command, run in the main thread with what the previous step threw.
// Skipped when the connection ended meanwhile. When the step posted store work nobody waits
// for (the other side's friend list), the connection resumes once that is done. The reply is
// written when the connection resumes: what a step put there stays for the steps after it (a
// login's reply, written before its friend requests are fetched).
using Step = std::function<Handed()>;
using NextStep = std::function<void(std::exception_ptr)>;
NextStep WhileSuspended(server::Services& s, state::Session& session, int command, Step step);

// After a step that began when the store had taken `posted` requests and the cluster
// `published` events: when the step posted store work, or published events that wait for
// room in the cluster link, the connection is suspended until those are done (the work
// stored, the events handed to the link) and Suspended is returned; Done when nothing waits.
// One client thus never has more than one step's events waiting, and the link holds at most
// its bound.
Handed AfterOwnWork(server::Services& s, state::Session& session, int command, uint64_t posted,
                    uint64_t published);

// Suspends the connection until every store request posted so far is done (a command that
// posted store work nobody waits for: a coin write, a kept friend request).
void AfterPostedWork(server::Services& s, state::Session& session, int command);

// The crossings of a command already suspended, each followed by `next` in the main thread
// as WhileSuspended runs it. To the store thread: `ask` with the chosen store.
void ThenStore(server::Services& s, state::Session& session, int command,
               std::function<void(accounts::AccountStore&)> ask, Step next);
// To a password worker: check->Run().
void ThenCheckPassword(server::Services& s, state::Session& session, int command,
                       std::shared_ptr<accounts::LoginCheck> check, Step next);
// To the throttle's timer: `ms` later.
void ThenLater(server::Services& s, state::Session& session, int command, uint32_t ms, Step next);

// Runs `answer` (which writes the reply) once every coin write already posted has been stored
// or has failed and put the balance back: the client is told only figures the store holds.
// At once when none is on its way; otherwise this connection waits, the others do not.
void AfterCoinWrites(server::Services& s, state::Session& session, int command,
                     std::function<void()> answer);

}  // namespace zul::handlers
