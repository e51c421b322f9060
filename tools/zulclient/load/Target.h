#pragma once
// A server under load (ours or the reference relay) and the logged-in clients put on it.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "zulclient/ClientConnection.h"

namespace zul::load {

struct Target {
  std::string Name;
  int Port = 0;
  pid_t Pid = 0;  // for CPU, wake-up and memory figures; 0 for none
  std::string IdPrefix = "bench";
  std::string Password = "secret1";
};

using Clients = std::vector<std::unique_ptr<client::Connection>>;

// `n` clients logged in as prefix<first>.., retrying while the server still ends earlier
// sessions. Empty on failure (with a line on stderr).
Clients LoginClients(const Target& t, int n, int first = 0);

// `rooms` rooms of `members` logged-in clients each, room-major (client r * members + m);
// every member's video window starts at seat 1. Empty on failure.
Clients MakeRooms(const Target& t, int rooms, int members);

// Reads and drops whatever the server still sends for `ms` (room lists, notices).
void Settle(Clients& c, int ms);

}  // namespace zul::load
