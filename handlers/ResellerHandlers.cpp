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
#include "server/PasswordChecks.h"
#include "state/ServerState.h"

namespace zul::handlers {

using namespace zul::protocol;
using namespace zul::state;
using server::Services;

namespace {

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
  session.CurrentReseller = &r;
  r.LoggedIn = 1;
  const std::string text = CoinText(r.FirstFigure) + "\r\n" + r.TextFigure + "\r\n" +
                           CoinText(r.SecondFigure) + "\r\n" + (r.Switch ? "-1" : "0") +
                           "\r\n" + r.Settings + "\r\n";
  ReplyResellerOk(session.Reply, text);
}

}  // namespace

bool ResellerLogin(Services& s, Session& session, const MessagePtr& m) {
  const ResellerLoginRequest request{*m};
  session.Reply.Clear();
  auto& resellers = s.State.Resellers;
  auto it = resellers.find(request.Key());
  if (it == resellers.end() || !it->second) return false;
  const Reseller& r = *it->second;
  if (r.LoggedIn) {
    s.Log.AddLog("Reseller Login Fail : Already Used : " + request.Key());
    ReplyCode(session.Reply, MSG_ALREADY_USED);
    return false;
  }
  // The stored password is a hash: checked on a password worker while this connection
  // waits; a wrong one gets no reply.
  auto check = std::make_shared<accounts::LoginCheck>();
  check->Id = request.Key();
  check->Given = request.Password();
  check->Stored = r.Password;
  session.Suspend();
  s.Passwords.Run(check, [next = WhileSuspended(s, session, m->Command, [&s, &session, check] {
                            if (check->Result != accounts::PasswordCheck::Mismatch)
                              ReplyResellerLogin(s, session, check->Id);
                            return false;
                          })] { next(nullptr); });
  return false;
}

bool ResellerSettings(Services&, Session& session, const MessagePtr& m) {
  if (!session.CurrentReseller) return false;
  const ResellerSettingsRequest request{*m};
  session.CurrentReseller->Switch = request.SwitchOn();
  session.CurrentReseller->Settings = request.Settings();
  ReplyResellerSet(session.Reply);
  return false;
}

}  // namespace zul::handlers
