#pragma once
// What a connection asks of the layer that gives its bytes their meaning. The connection
// (net/) reads, writes and keeps time; the command dispatcher (handlers/) decodes, executes
// and answers. It lives here, below both, so neither includes the other. Main thread only.
#include <cstdint>
#include <string>

#include "protocol/ClientMessageDecoder.h"
#include "protocol/Message.h"
#include "protocol/ReceiveRing.h"
#include "protocol/SendBuffer.h"
#include "protocol/ServerMessageEncoder.h"
#include "state/Session.h"

namespace zul::state {

// What follows an executed command: nothing more, or the connection's idle turn. After a
// frame relayed to a room the idle turn's keep-alive rides with the connection's next write
// (or its next turn at the latest): a member relaying 50 frames a second would otherwise
// get 50 one-byte writes a second besides the frames of the others, each waking it.
enum class AfterCommand : uint8_t { Nothing, IdleTurn, IdleTurnKeepAliveLater };

// The idle turn's answer: what it left in the session's Reply (the balance check's, or
// nothing), or a keep-alive, which the connection writes.
enum class IdleAnswer : uint8_t { InReply, KeepAlive };

class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;

  // Cuts the next whole message out of `ring` for the session; the caller has marked the
  // ring and restores it when this returns false (nothing whole yet, or `out.Stop`). What
  // must go out before the message is acted on (a page frame's acknowledgement) is left in
  // the session's Reply. A throw is a failure that ends the connection.
  virtual bool Decode(protocol::ReceiveRing& ring, Session& session,
                      protocol::DecodeOutput& out) = 0;
  // Executes one decoded command for the session; the idle turn follows when the record went
  // on to queues or a room, or the command is answered by it.
  virtual AfterCommand Execute(Session& session, const protocol::MessagePtr& message) = 0;
  // The idle turn: a keep-alive, or the five-second check that a user in a room can still
  // pay for it.
  virtual IdleAnswer IdleTurn(Session& session, uint32_t now) = 0;
  // Encodes a message taken from the session's user's queues into `out` (a relayed block
  // left in `tail`). True when it restarts the connection's traffic second.
  virtual bool EncodeQueued(Session& session, const protocol::Message& message,
                            protocol::SendBuffer& out, protocol::QueuedTail* tail) = 0;
  // A connection's once-a-second traffic figures.
  virtual void AddTraffic(int64_t readBytes, int64_t sentBytes) = 0;
  // The connection has ended: its user, if any, leaves the server.
  virtual void Ended(Session& session) = 0;
  // The connection ends: what waits for its user passed [Limits] QueuedBytesPerConnection.
  virtual void Overflowed(Session& session) = 0;
  // Message view and livelog.txt.
  virtual void Log(const std::string& text) = 0;
};

}  // namespace zul::state
