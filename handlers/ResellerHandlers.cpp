// Reseller login and settings.
#include "handlers/Handlers.h"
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

bool ResellerLogin(Services& s, Session& session, const MessagePtr& m) {
  const ResellerLoginRequest request{*m};
  session.Reply.Clear();
  auto& resellers = s.State.Resellers;
  auto it = resellers.find(request.Key());
  if (it == resellers.end() || !it->second) return false;
  Reseller& r = *it->second;
  if (r.LoggedIn) {
    s.Log.AddLog("Reseller Login Fail : Already Used : " + request.Key());
    ReplyCode(session.Reply, MSG_ALREADY_USED);
    return false;
  }
  if (request.Password() != r.Password) return false;
  session.CurrentReseller = &r;
  r.LoggedIn = 1;
  const std::string text = CoinText(r.FirstFigure) + "\r\n" + r.TextFigure + "\r\n" +
                           CoinText(r.SecondFigure) + "\r\n" + (r.Switch ? "-1" : "0") +
                           "\r\n" + r.Settings + "\r\n";
  ReplyResellerOk(session.Reply, text);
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
