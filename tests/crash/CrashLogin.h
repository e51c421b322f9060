#pragma once
// The login both crash runs make after every restart.
#include <cstdint>
#include <string>

#include "zulclient/ClientConnection.h"
#include "zulclient/ClientMessages.h"

namespace zul::crash {

// Logs in; the balance the login reports, or -1.
inline int64_t LogIn(client::Connection& c, int port, const std::string& id, const std::string& password) {
  if (!c.Connect("127.0.0.1", port) || !c.Send(client::Login(id, password))) return -1;
  auto f = c.NextOf(0, 4000);
  if (!f || f->Body.size() < 8) return -1;
  return f->I64(f->Body.size() - 8);
}

}  // namespace zul::crash
