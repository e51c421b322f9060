#pragma once
// The references an operation or a command handler works with. The application builds one
// set at start-up; everything in it lives as long as the server does. Main thread only.
#include "settings/ServerSettings.h"
#include "state/ServerState.h"

namespace zul::server {

class AccountStoreThread;
class Billing;
class ClusterEvents;
class ConnectedUserList;
class Departures;
class Friends;
class LoginThrottle;
class MessageLog;
class PasswordChecks;
class Presence;
class Rooms;
class ServerEvents;

struct Services {
  settings::ServerMode Mode;
  state::ServerState& State;
  MessageLog& Log;
  ServerEvents& Events;
  ConnectedUserList& Connected;
  // Every account-store call goes through it (handlers: handlers/StoreRequest.h).
  AccountStoreThread& Accounts;
  server::Rooms& Rooms;
  server::Presence& Presence;
  server::Departures& Departures;
  server::Billing& Billing;
  server::PasswordChecks& Passwords;
  server::Friends& Friends;
  server::LoginThrottle& Throttle;
  // Cluster mode: the other instances on the same database (inactive otherwise).
  server::ClusterEvents& Cluster;
};

}  // namespace zul::server
