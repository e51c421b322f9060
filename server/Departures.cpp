/*
 * Takes a leaving user out of the structures that point at it, then recycles its record. When a
 * connection ends, EndSession runs DeleteUser for a user or logs a reseller off. DeleteUser's
 * removals come before the record joins FreeUsers, because a reused record must not be found under
 * its old owner.
 */
#include "server/Departures.h"

#include <QString>
#include <algorithm>

#include "protocol/Codes.h"
#include "server/ClusterEvents.h"
#include "server/ConnectedUserList.h"
#include "server/Friends.h"
#include "server/MessageLog.h"
#include "server/Presence.h"
#include "server/Rooms.h"
#include "server/ServerEvents.h"
#include "settings/Latin1.h"
#include "state/Outbox.h"
#include "state/ServerState.h"

namespace zul::server {

using namespace zul::protocol;
using namespace zul::state;

// A user no longer in the online table is only logged, so a second call for the same user changes
// nothing.
void Departures::DeleteUser(const UserRef& ref) {
  OnlineUser* user = Follow(ref);
  if (!user || !state_.LookupOnline(user->UserID)) {
    log_.AddLog("A client disconnected");
    return;
  }
  log_.AddLog(MessageLog::Stamp().toStdString() + " " + user->UserID + " disconnected : " +
              user->RemoteAddress);
  rooms_.TakeOut(*user);
  // NotifyFriends below goes by the other users' lists, so emptying this one costs no user on line
  // here the notice.
  user->Friends.clear();
  if (user->SlotID >= 1 && user->SlotID <= MaxUsers) state_.UserSlots[user->SlotID] = nullptr;
  state_.RemoveOnlineUser(user->UserID);
  if (cluster_) cluster_->Departed(user->UserID);
  if (Reseller* r = user->ResellerRecord) {
    r->Users.erase(std::remove(r->Users.begin(), r->Users.end(), user), r->Users.end());
    user->ResellerRecord = nullptr;
  }
  // Sent twice, as clients have always seen it: once for the departure, once after the
  // friends have been told.
  presence_.BroadcastServerStatus();
  friends_.NotifyFriends(MSG_FRIEND_OFFLINE, *user);
  presence_.BroadcastServerStatus();
  events_.SetPanel(StatusPanel::Users, QString::number(state_.OnlineUsers.size()));
}

void Departures::EndSession(Session& session) {
  if (OnlineUser* u = session.User()) {
    connected_.Remove(settings::FromLatin1(u->UserID));
    // The buffer figure is the one login zeroes and nothing raises.
    log_.AddLog(u->UserID + " last buffer :0:" + std::to_string(u->SendQueue.size()));
    // Caught so that the record is still given back below when a step of the departure throws.
    try {
      DeleteUser(session.CurrentUser);
    } catch (...) {
      log_.AddLog("delete user exception");
    }
  } else if (Reseller* r = session.CurrentReseller) {
    r->LoggedIn = 0;
    log_.AddLog("Disconnect Reseller Logged Off : " + r->Key);
    session.CurrentReseller = nullptr;
  } else {
    log_.AddLog("Disconnect No Success user...");
  }
  if (OnlineUser* u = session.User()) {
    // Emptied before the record joins the free list, so this session cannot reach it once it
    // belongs to someone else.
    session.CurrentUser->User = nullptr;
    ReleaseQueues(*u);
    u->Connection = nullptr;
    state_.FreeUsers.push_back(u);
  }
}

}  // namespace zul::server
