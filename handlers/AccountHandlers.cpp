// Account commands: is an id taken, self-registration, balances, who is on line and the
// account directory.
#include "accounts/AccountStore.h"
#include "handlers/Handlers.h"
#include "protocol/Codes.h"
#include "protocol/Requests.h"
#include "protocol/ServerMessageEncoder.h"
#include "server/ConnectedUserList.h"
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

bool CheckId(Services& s, Session& session, const MessagePtr& m) {
  const IdRequest request{*m};
  ReplyCode(session.Reply, s.Accounts.AccountExists(request.Id()) ? MSG_ID_TAKEN : MSG_ID_FREE);
  return false;
}

bool CreateAccount(Services& s, Session& session, const MessagePtr& m) {
  const CreateAccountRequest request{*m};
  if (request.Id().size() < MinimumRegistrationLength ||
      request.Password().size() < MinimumRegistrationLength) {
    ReplyCode(session.Reply, MSG_ACCOUNT_REFUSED);
    return false;
  }
  if (s.Accounts.CreateAccount(request.Id(), request.Password(), request.Email())) {
    ReplyCode(session.Reply, MSG_ACCOUNT_CREATED);
    s.Presence.BroadcastServerStatus();
  } else {
    ReplyCode(session.Reply, MSG_ACCOUNT_REFUSED);
  }
  return false;
}

bool BalanceQuery(Services& s, Session& session, const MessagePtr& m) {
  if (!session.User() && !session.CurrentReseller) return false;
  const IdRequest request{*m};
  if (const OnlineUser* u = s.State.FindOnline(request.Id())) {
    ReplyBalanceInfo(session.Reply, true, u->Balance);
    return false;
  }
  try {
    Money coin = 0;
    if (s.Accounts.ReadCoin(request.Id(), coin))
      ReplyBalanceInfo(session.Reply, true, coin);
    else
      ReplyBalanceInfo(session.Reply, false, 0);
  } catch (const accounts::AccountStoreError&) {
    session.Reply.Clear();  // the table is not there: no answer rather than a wrong one
  }
  return false;
}

bool OnlineList(Services& s, Session& session, const MessagePtr&) {
  ReplyOnlineList(session.Reply, s.Connected.TextBytes());
  return false;
}

bool UserDirectory(Services& s, Session& session, const MessagePtr&) {
  if (OnlineUser* u = session.User()) s.Presence.SendAllUsers(*u);
  return false;
}

}  // namespace zul::handlers
