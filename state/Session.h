#pragma once
// What a command handler knows of the connection it serves: the reply it is writing, the
// user or reseller logged in on it, and the way to end it. The connection itself (net/)
// implements the two calls.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/Money.h"
#include "common/TokenBucket.h"
#include "protocol/SendBuffer.h"
#include "state/UserRef.h"

namespace zul::state {

struct OnlineUser;
struct Reseller;

class Session {
 public:
  explicit Session(std::string peer) : Peer(std::move(peer)) {}
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Something was queued for the user: write it soon. Safe from any thread.
  virtual void Wake() = 0;
  // The user's queues overflowed: the connection ends (logged once).
  virtual void EndForBacklog() = 0;
  // The operator ends the connection: it goes the way a client's disconnect does, at the
  // next drain (so never in the middle of another step).
  virtual void End() = 0;
  // A command that finishes later (its result comes from another thread): nothing more of
  // this connection is decoded until Resume, so every later byte keeps its order.
  virtual void Suspend() = 0;
  // The command has finished: writes what it put in Reply and goes on with the next ones.
  virtual void Resume() = 0;
  virtual bool Suspended() const = 0;
  // False once the connection has ended; a command that finishes later then does nothing.
  virtual bool Open() const = 0;
  // True while the socket has not taken bytes already written to it: the client is behind.
  virtual bool Behind() const { return false; }
  // Drops the messages of `code` taken from the queues but not yet begun on the socket: a
  // newer state broadcast replaces them.
  virtual void DropUnsent(uint8_t) {}
  // Alive as long as this session: a later continuation checks it before touching it.
  std::weak_ptr<const void> Liveness() const { return alive_; }

  OnlineUser* User() const { return CurrentUser->User; }

  // The direct reply of the command being executed, written before anything queued.
  protocol::SendBuffer Reply;
  // The cell every UserRef to this connection's user refers to.
  const UserRef CurrentUser = std::make_shared<UserCell>();
  Reseller* CurrentReseller = nullptr;
  bool LoggedIn = false;
  // A command asks for the connection to end once the step it runs in is done; the
  // connection takes it up when the command returns to it.
  void RequestStop() { stopRequested_ = true; }
  bool StopRequested() const { return stopRequested_; }
  int FailedLogins = 0;  // refused logins on this connection so far
  // Before login: when the idle turn last answered with a keep-alive.
  uint32_t KeepAliveTick = 0;
  // Room settings (150) reach every client's room list: 5 at once, then 5 a second.
  TokenBucket RoomSettingsBudget{5, 5};
  // The four per-minute prices as they were when the connection was accepted.
  std::array<Money, 4> PriceCopy{};
  const std::string Peer;

 private:
  bool stopRequested_ = false;
  std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

}  // namespace zul::state
