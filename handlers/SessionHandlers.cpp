// What a session tells about itself: that it is alive, which videos it wants, its
// presence state, which reaches its friends on line, and that it is leaving.
#include "common/Tick.h"
#include "handlers/Handlers.h"
#include "protocol/Codes.h"
#include "protocol/Requests.h"
#include "server/Departures.h"
#include "server/Friends.h"
#include "server/MessageLog.h"
#include "state/OnlineUser.h"
#include "state/Outbox.h"

namespace zul::handlers {

using namespace zul::protocol;
using namespace zul::state;
using server::Services;

Handled KeepAlive(Services&, Session& session, const MessagePtr&) {
  if (OnlineUser* u = session.User()) u->CheckTick = TickNow();
  return Handled::IdleTurn;  // answered by the idle turn's keep-alive
}

Handled VideoBase(Services&, Session& session, const MessagePtr& m) {
  if (OnlineUser* u = session.User()) u->VideoBase = VideoBaseRequest{*m}.Seat();
  return Handled::IdleTurn;
}

Handled PresenceState(Services& s, Session& session, const MessagePtr& m) {
  if (OnlineUser* u = session.User()) {
    u->PresenceState = PresenceRequest{*m}.State();
    s.Friends.SendToFriends(MSG_PRESENCE, *u);
  }
  return Handled::Done;
}

Handled Logoff(Services& s, Session& session, const MessagePtr&) {
  if (OnlineUser* u = session.User()) {
    s.Log.AddLog(server::MessageLog::Stamp().toStdString() + " " + u->UserID + " logoffed : ");
    s.Departures.DeleteUser(session.CurrentUser);
    ClearBulkQueue(*u);
  }
  session.RequestStop();
  return Handled::Done;
}

}  // namespace zul::handlers
