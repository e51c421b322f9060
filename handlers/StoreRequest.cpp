#include "handlers/StoreRequest.h"

#include "server/AccountStoreThread.h"
#include "server/MessageLog.h"

namespace zul::handlers {

NextStep WhileSuspended(server::Services& s, state::Session& session, int command,
                        std::function<bool()> step) {
  return [&s, &session, alive = session.Liveness(), command,
          step = std::move(step)](std::exception_ptr error) {
    if (alive.expired() || !session.Open()) return;
    try {
      if (error) std::rethrow_exception(error);
      if (step()) return;
    } catch (const std::exception& e) {
      s.Log.AddLog("Command " + std::to_string(command) + " failed : " + e.what());
      session.Reply.Clear();
      session.StopRequested = true;
    }
    session.Resume();
  };
}

void AskStore(server::Services& s, state::Session& session, int command,
              std::function<void(accounts::AccountStore&)> ask, std::function<void()> answer) {
  session.Suspend();
  s.Accounts.Post(
      [ask = std::move(ask)](server::AccountStores& stores) { ask(stores.Chosen()); },
      WhileSuspended(s, session, command, [&session, answer = std::move(answer)] {
        session.Reply.Clear();
        answer();
        return false;
      }));
}

}  // namespace zul::handlers
