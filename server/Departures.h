#pragma once
// Leaving rooms and the server: charging the time spent, handing roles on, closing rooms,
// and forgetting a user whose connection has ended. Main thread only.
#include <cstdint>
#include <string>

#include "common/Money.h"
#include "protocol/SendBuffer.h"
#include "server/CoinChanges.h"
#include "settings/ServerSettings.h"
#include "state/OnlineUser.h"
#include "state/Room.h"
#include "state/ServerState.h"
#include "state/Session.h"

namespace zul::server {

class AccountStoreThread;
class ClusterEvents;
class ConnectedUserList;
class Friends;
class MessageLog;
class Presence;
class Rooms;
class ServerEvents;

class Departures {
 public:
  Departures(state::ServerState& state, settings::ServerMode mode, AccountStoreThread& accounts,
             MessageLog& log, ServerEvents& events, ConnectedUserList& connected, Rooms& rooms,
             Presence& presence, Friends& friends)
      : state_(state), mode_(mode), log_(log), events_(events), connected_(connected),
        rooms_(rooms), presence_(presence), friends_(friends), coins_(accounts, log) {}

  // Cluster mode: a departure frees the user's session row.
  void SetCluster(ClusterEvents* cluster) { cluster_ = cluster; }

  // False when the user is in no room.
  bool ExitRoom(state::OnlineUser& user);
  // ExitRoom, and when it went through: the log line and the new room list for everybody.
  // The 125 reply with the balance is the caller's, once the charge is stored
  // (CoinWritesPending).
  bool ExitAndAnnounce(state::OnlineUser& user);
  // Coin writes posted to the store whose outcome has not come back yet.
  int CoinWritesPending() const { return coins_.Pending(); }
  // Every change of a balance the server makes (charges here, refills in their handlers).
  CoinChanges& Coins() { return coins_; }
  void CloseRoom(state::Room& room);
  void DeleteUser(const state::UserRef& ref);
  // The session's connection has ended: its user leaves and its record goes back to the
  // pool, or its reseller is logged off.
  void EndSession(state::Session& session);

 private:
  void CloseBooks(state::Room& room);
  Money Charge(state::OnlineUser& user, state::Room& room, uint32_t now);
  void HandRolesOn(state::OnlineUser& user, state::Room& room);
  // A member's seat and place in the room go; the last one closes it, the paying host of a
  // host-paying room ends it for all, otherwise the others are told.
  void LeaveMembers(state::OnlineUser& user, state::Room& room);

  state::ServerState& state_;
  settings::ServerMode mode_;
  MessageLog& log_;
  ServerEvents& events_;
  ConnectedUserList& connected_;
  Rooms& rooms_;
  Presence& presence_;
  Friends& friends_;
  CoinChanges coins_;
  ClusterEvents* cluster_ = nullptr;
};

}  // namespace zul::server
