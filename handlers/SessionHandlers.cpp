// What a session tells about itself: that it is alive, which videos it wants, its
// presence state, which reaches its friends on line.
#include "common/Tick.h"
#include "handlers/Handlers.h"
#include "protocol/Codes.h"
#include "protocol/Requests.h"
#include "server/Friends.h"
#include "state/OnlineUser.h"

namespace zul::handlers {

using namespace zul::protocol;
using namespace zul::state;
using server::Services;

bool KeepAlive(Services&, Session& session, const MessagePtr&) {
  if (OnlineUser* u = session.User()) u->CheckTick = TickNow();
  return true;  // answered by the idle turn's keep-alive
}

bool VideoBase(Services&, Session& session, const MessagePtr& m) {
  if (OnlineUser* u = session.User()) u->VideoBase = VideoBaseRequest{*m}.Seat();
  return true;
}

bool PresenceState(Services& s, Session& session, const MessagePtr& m) {
  if (OnlineUser* u = session.User()) {
    u->PresenceState = PresenceRequest{*m}.State();
    s.Friends.SendToFriends(MSG_PRESENCE, *u);
  }
  return false;
}

}  // namespace zul::handlers
