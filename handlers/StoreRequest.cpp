/*
 * Carries a command across threads and timers while its connection stands still. Each crossing
 * hands work to the store thread, a password worker or the throttle's timer and wraps what follows
 * in WhileSuspended, which runs that step back in the main thread. AfterOwnWork then decides
 * whether the connection resumes at once or first waits for the events and store work the step
 * left behind. The session must already be suspended when a Then function is called.
 */
#include "handlers/StoreRequest.h"

#include "server/AccountStoreThread.h"
#include "server/Billing.h"
#include "server/ClusterEvents.h"
#include "server/LoginThrottle.h"
#include "server/MessageLog.h"
#include "server/Metrics.h"
#include "server/PasswordChecks.h"

namespace zul::handlers {

NextStep WhileSuspended(server::Services& s, state::Session& session, int command,
                        Step step) {
  return [&s, &session, alive = session.Liveness(), command,
          step = std::move(step)](std::exception_ptr error) {
    // Liveness is tested first, because the session reference may dangle once it has expired.
    if (alive.expired() || !session.Open()) return;
    // Counted before the step, so that its own additions show: 7 requests before and 8 after mean
    // store work to wait for.
    const uint64_t posted = s.Accounts.Posted();
    const uint64_t published = s.Cluster.Admission().Published();
    try {
      // A failure of the preceding work is thrown again here, so it ends the connection just as
      // one in the step does.
      if (error) std::rethrow_exception(error);
      if (step() == Handed::Suspended) return;
    } catch (const std::exception& e) {
      s.Log.AddLog("Command " + std::to_string(command) + " failed : " + e.what());
      session.Reply.Clear();
      // There is no return after a failure: work already posted is still waited for, and Resume
      // then acts on the stop request.
      session.RequestStop();
    }
    if (AfterOwnWork(s, session, command, posted, published) == Handed::Suspended) return;
    session.Resume();
  };
}

Handed AfterOwnWork(server::Services& s, state::Session& session, int command, uint64_t posted,
                    uint64_t published) {
  const bool stored = s.Accounts.Posted() != posted;
  server::ClusterAdmission& events = s.Cluster.Admission();
  const uint64_t last = events.Published();
  if (last != published && !events.Handed(last)) {
    server::Metrics().Refused(server::Limit::QueuedClusterEvents);
    session.Suspend();
    // The stored flag is carried along because the wrapper takes fresh counts when it runs.
    // Returning Suspended leaves the resuming to AfterPostedWork.
    events.WhenHanded(last, [next = WhileSuspended(s, session, command, [&s, &session, command, stored] {
                               if (!stored) return Handed::Done;
                               AfterPostedWork(s, session, command);
                               return Handed::Suspended;
                             })] { next(nullptr); });
    return Handed::Suspended;
  }
  if (!stored) return Handed::Done;
  AfterPostedWork(s, session, command);
  return Handed::Suspended;
}

void AfterPostedWork(server::Services& s, state::Session& session, int command) {
  session.Suspend();
  // Requests run in order, and so do their results: this one comes back after theirs.
  s.Accounts.Ask([](server::AccountStores&) {},
                 WhileSuspended(s, session, command, [] { return Handed::Done; }));
}

void ThenStore(server::Services& s, state::Session& session, int command,
               std::function<void(accounts::AccountStore&)> ask, Step next) {
  s.Accounts.Ask([ask = std::move(ask)](server::AccountStores& stores) { ask(stores.Chosen()); },
                 WhileSuspended(s, session, command, std::move(next)));
}

void ThenCheckPassword(server::Services& s, state::Session& session, int command,
                       std::shared_ptr<accounts::LoginCheck> check, Step next) {
  // The outcome travels in the shared check, so no error is passed on.
  s.Passwords.Run(std::move(check),
                  [next = WhileSuspended(s, session, command, std::move(next))] { next(nullptr); });
}

void ThenLater(server::Services& s, state::Session& session, int command, uint32_t ms, Step next) {
  s.Throttle.AnswerLater(ms, [next = WhileSuspended(s, session, command, std::move(next))] {
    next(nullptr);
  });
}

void AskStore(server::Services& s, state::Session& session, int command,
              std::function<void(accounts::AccountStore&)> ask, std::function<void()> answer) {
  session.Suspend();
  ThenStore(s, session, command, std::move(ask), [&session, answer = std::move(answer)] {
    session.Reply.Clear();
    answer();
    return Handed::Done;
  });
}

void AfterCoinWrites(server::Services& s, state::Session& session, int command,
                     std::function<void()> answer) {
  // With nothing pending the answer runs inside the calling handler, which also gets whatever it
  // throws. Unlike AskStore, neither path clears the reply first.
  if (s.Billing.CoinWritesPending() == 0) {
    answer();
    return;
  }
  // Requests run in order, and so do their results: this one comes back after theirs.
  session.Suspend();
  s.Accounts.Ask([](server::AccountStores&) {},
                 WhileSuspended(s, session, command, [answer = std::move(answer)] {
                   answer();
                   return Handed::Done;
                 }));
}

}  // namespace zul::handlers
