#pragma once
// The references an operation or a command handler works with. The application builds one
// set at start-up; everything in it lives as long as the server does. Main thread only.
#include "accounts/AccountStore.h"
#include "settings/ServerSettings.h"
#include "state/ServerState.h"

namespace zul::server {

class Billing;
class ConnectedUserList;
class Departures;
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
  accounts::AccountStore& Accounts;
  server::Rooms& Rooms;
  server::Presence& Presence;
  server::Departures& Departures;
  server::Billing& Billing;
  server::PasswordChecks& Passwords;
};

}  // namespace zul::server
