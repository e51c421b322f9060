#pragma once
// What a connection hands to the rest of the server. The application wires it to the
// command handlers; every call runs in the main thread.
#include <cstdint>
#include <string>

#include "protocol/Message.h"
#include "state/Session.h"

namespace zul::net {

class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;

  // Executes one decoded command for the session. True when the connection's idle turn
  // follows (the record went on to queues or a room, or the command is answered by it).
  virtual bool Execute(state::Session& session, const protocol::MessagePtr& message) = 0;
  // The five-second check that a user in a room can still pay for it.
  virtual void BalanceCheck(state::Session& session, uint32_t now) = 0;
  // A connection's once-a-second traffic figures.
  virtual void AddTraffic(int64_t readBytes, int64_t sentBytes) = 0;
  // The connection has ended: its user, if any, leaves the server.
  virtual void Ended(state::Session& session) = 0;
  // The connection ends: what waits for its user passed [Limits] QueuedBytesPerConnection.
  virtual void Overflowed(state::Session& session) = 0;
  // Message view and livelog.txt.
  virtual void Log(const std::string& text) = 0;
};

}  // namespace zul::net
