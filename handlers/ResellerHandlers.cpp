// Reseller login and settings.
#include <memory>

#include "accounts/LoginCheck.h"
#include "handlers/Handlers.h"
#include "handlers/StoreRequest.h"
#include "protocol/Codes.h"
#include "protocol/Requests.h"
#include "protocol/ServerMessageEncoder.h"
#include "server/Billing.h"
#include "server/MessageLog.h"
#include "state/ServerState.h"

namespace zul::handlers {

using namespace zul::protocol;
using namespace zul::state;
using server::Services;

namespace {

// Runs once the password check is back. The reseller is looked up again by key rather than held by
// reference across the wait, so an entry that has gone meanwhile just gets no reply.
void ReplyResellerLogin(Services& s, Session& session, const std::string& key) {
  auto it = s.State.Resellers.find(key);
  if (it == s.State.Resellers.end() || !it->second) return;
  Reseller& r = *it->second;
  // Another connection may have logged it in while the password was checked.
  if (r.LoggedIn) {
    s.Log.AddLog("Reseller Login Fail : Already Used : " + key);
    ReplyCode(session.Reply, MSG_ALREADY_USED);
    return;
  }
  // The session points at the table's own reseller and ResellerSettings writes through that
  // pointer, so the entry has to outlive the login.
  session.CurrentReseller = &r;
  r.LoggedIn = 1;
  // Each field ends with a line break and the switch goes out as -1 or 0: switched on with
  // settings abc, the text ends in -1, then abc.
  const std::string text = CoinText(r.FirstFigure) + "\r\n" + r.TextFigure + "\r\n" +
                           CoinText(r.SecondFigure) + "\r\n" + (r.Switch ? "-1" : "0") +
                           "\r\n" + r.Settings + "\r\n";
  ReplyResellerOk(session.Reply, text);
}

}  // namespace

Handled ResellerLogin(Services& s, Session& session, const MessagePtr& m) {
  const ResellerLoginRequest request{*m};
  session.Reply.Clear();
  auto& resellers = s.State.Resellers;
  auto it = resellers.find(request.Key());
  if (it == resellers.end() || !it->second) return Handled::Done;
  const Reseller& r = *it->second;
  if (r.LoggedIn) {
    s.Log.AddLog("Reseller Login Fail : Already Used : " + request.Key());
    ReplyCode(session.Reply, MSG_ALREADY_USED);
    return Handled::Done;
  }
  // The stored password is a hash: checked on a password worker while this connection
  // waits; a wrong one gets no reply.
  auto check = std::make_shared<accounts::LoginCheck>();
  // Shared by the worker and the step below, which takes the key from it because the request is
  // gone by then.
  check->Id = request.Key();
  check->Given = request.Password();
  check->Stored = r.Password;
  // Has to come before the hand-over, since Resume does nothing for a connection that is not
  // suspended.
  session.Suspend();
  ThenCheckPassword(s, session, m->Command, check, [&s, &session, check] {
    if (check->Result != accounts::PasswordCheck::Mismatch) ReplyResellerLogin(s, session, check->Id);
    return Handed::Done;
  });
  return Handled::Done;
}

// Changes the logged-in reseller in place; without a reseller login the command gets no reply.
Handled ResellerSettings(Services&, Session& session, const MessagePtr& m) {
  if (!session.CurrentReseller) return Handled::Done;
  const ResellerSettingsRequest request{*m};
  session.CurrentReseller->Switch = request.SwitchOn();
  session.CurrentReseller->Settings = request.Settings();
  ReplyResellerSet(session.Reply);
  return Handled::Done;
}

}  // namespace zul::handlers
