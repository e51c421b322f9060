#pragma once
// Forgetting a user whose connection has ended or who logged off: its room (the room
// lifecycle takes it out), the lists it is on, its friends' notices, and its record back
// to the pool. Main thread only.
#include "state/ServerState.h"
#include "state/Session.h"
#include "state/UserRef.h"

namespace zul::server {

class ClusterEvents;
class ConnectedUserList;
class Friends;
class MessageLog;
class Presence;
class Rooms;
class ServerEvents;

class Departures {
 public:
  Departures(state::ServerState& state, MessageLog& log, ServerEvents& events,
             ConnectedUserList& connected, Rooms& rooms, Presence& presence, Friends& friends)
      : state_(state), log_(log), events_(events), connected_(connected), rooms_(rooms),
        presence_(presence), friends_(friends) {}

  // Cluster mode: a departure frees the user's session row.
  void SetCluster(ClusterEvents* cluster) { cluster_ = cluster; }

  void DeleteUser(const state::UserRef& ref);
  // The session's connection has ended: its user leaves and its record goes back to the
  // pool, or its reseller is logged off.
  void EndSession(state::Session& session);

 private:
  state::ServerState& state_;
  MessageLog& log_;
  ServerEvents& events_;
  ConnectedUserList& connected_;
  Rooms& rooms_;
  Presence& presence_;
  Friends& friends_;
  ClusterEvents* cluster_ = nullptr;
};

}  // namespace zul::server
