// Account commands: is an id taken, self-registration, balances, who is on line and the
// account directory.
#include "accounts/AccountStore.h"
#include <memory>

#include "handlers/Handlers.h"
#include "handlers/LineTexts.h"
#include "handlers/StoreRequest.h"
#include "protocol/Codes.h"
#include "protocol/Requests.h"
#include "protocol/ServerMessageEncoder.h"
#include "server/ClusterEvents.h"
#include "server/ConnectedUserList.h"
#include "server/LoginThrottle.h"
#include "server/Presence.h"
#include "state/OnlineUser.h"
#include "state/ServerState.h"

namespace zul::handlers {

using namespace zul::protocol;
using namespace zul::state;
using server::Services;

namespace {

// The shortest id and password a client may register.
constexpr size_t MinimumRegistrationLength = 6;

}  // namespace

Handled CheckId(Services& s, Session& session, const MessagePtr& m) {
  // Shared by the store step, which fills it in, and the reply step, which reads it, so it
  // outlives this function's return.
  auto taken = std::make_shared<bool>(false);
  AskStore(
      s, session, m->Command,
      [id = IdRequest{*m}.Id(), taken](accounts::AccountStore& a) { *taken = a.AccountExists(id); },
      [&session, taken] { ReplyCode(session.Reply, *taken ? MSG_ID_TAKEN : MSG_ID_FREE); });
  return Handled::Done;
}

// Every refusal, whether for length, text, throttle or the store, sends the same
// MSG_ACCOUNT_REFUSED, so the client is not told the reason.
Handled CreateAccount(Services& s, Session& session, const MessagePtr& m) {
  const CreateAccountRequest request{*m};
  // Both must have at least 6 bytes: an id of 5 is refused here, before the throttle or the store
  // is asked.
  if (request.Id().size() < MinimumRegistrationLength ||
      request.Password().size() < MinimumRegistrationLength) {
    ReplyCode(session.Reply, MSG_ACCOUNT_REFUSED);
    return Handled::Done;
  }
  // The throttle is asked only once the id has passed the text check.
  if (!ShowableText(s, session, "new id", request.Id()) || !s.Throttle.MayRegister(session.Peer)) {
    ReplyCode(session.Reply, MSG_ACCOUNT_REFUSED);
    return Handled::Done;
  }
  auto created = std::make_shared<bool>(false);
  AskStore(
      s, session, m->Command,
      [id = request.Id(), password = request.Password(), email = request.Email(),
       created](accounts::AccountStore& a) { *created = a.CreateAccount(id, password, email); },
      [&s, &session, created] {
        if (*created) {
          // The throttle hears only of accounts that were really created; a refusal by the store
          // is not reported to it.
          s.Throttle.Registered(session.Peer);
          ReplyCode(session.Reply, MSG_ACCOUNT_CREATED);
          s.Presence.BroadcastServerStatus();
        } else {
          ReplyCode(session.Reply, MSG_ACCOUNT_REFUSED);
        }
      });
  return Handled::Done;
}

// Answers from memory for a user who is on line, and asks the store otherwise. A session with
// neither a user nor a reseller gets no reply.
Handled BalanceQuery(Services& s, Session& session, const MessagePtr& m) {
  if (!session.User() && !session.CurrentReseller) return Handled::Done;
  const IdRequest request{*m};
  // This reply uses the balance in the live record and needs no store request.
  if (const OnlineUser* u = s.State.FindOnline(request.Id())) {
    ReplyBalanceInfo(session.Reply, true, u->Balance);
    return Handled::Done;
  }
  struct Balance {
    bool Answered = false;  // false: the table is not there, so no answer rather than a wrong one
    bool Found = false;
    Money Coin = 0;
  };
  auto balance = std::make_shared<Balance>();
  AskStore(
      s, session, m->Command,
      [id = request.Id(), balance](accounts::AccountStore& a) {
        try {
          balance->Found = a.ReadCoin(id, balance->Coin);
          // Set only after ReadCoin has returned, so an AccountStoreError leaves it false and the
          // reply step stays silent.
          balance->Answered = true;
        } catch (const accounts::AccountStoreError&) {
        }
      },
      [&session, balance] {
        // An id the store does not know still gets an answer, marked not found and with balance 0.
        if (balance->Answered)
          ReplyBalanceInfo(session.Reply, balance->Found, balance->Found ? balance->Coin : 0);
      });
  return Handled::Done;
}

Handled OnlineList(Services& s, Session& session, const MessagePtr&) {
  ReplyOnlineList(session.Reply, s.Connected.TextBytes() + s.Cluster.IdsElsewhere());
  return Handled::Done;
}

Handled UserDirectory(Services& s, Session& session, const MessagePtr&) {
  // The directory goes to a user record, so a session without one gets nothing.
  if (OnlineUser* u = session.User()) s.Presence.SendAllUsers(*u);
  return Handled::Done;
}

}  // namespace zul::handlers
