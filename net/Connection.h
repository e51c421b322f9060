#pragma once
// One client connection, served in the main thread: reads what its socket has into the
// ring, decodes and executes every whole message in order (the direct replies gathered in
// order and written together, before anything queued), then writes what is queued for its
// user, without ever blocking.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/Tick.h"
#include "net/ConnectionHost.h"
#include "net/EventLoop.h"
#include "net/PendingOutput.h"
#include "protocol/ClientMessageDecoder.h"
#include "protocol/ReceiveRing.h"
#include "protocol/ServerMessageEncoder.h"
#include "state/Session.h"

namespace zul::net {

class Connection : public state::Session,
                   private EventLoop::Watcher,
                   private protocol::DecodeContext {
 public:
  static constexpr int ReadChunk = 64 * 1024;
  // How much one connection may read and execute in one pass before the others get theirs.
  static constexpr int64_t MaxReadPerPass = 64 * 1024;
  // And how many messages it may execute: 64 KB of 4-byte signals would hold the loop for
  // milliseconds. The rest waits in the ring for the next pass.
  static constexpr int MaxMessagesPerPass = 32;
  // A socket that has taken no byte for this long while bytes wait for it ends the connection.
  static constexpr uint32_t WriteTimeoutMs = 5000;
  static constexpr uint32_t StatisticsMs = 1001;
  // Pending bytes the socket has taken nothing of for this long: the receiver is stalled.
  static constexpr uint32_t StallMs = 250;

  // Takes ownership of the connected socket `fd`; `ended` runs once, when the connection
  // has ended and its clean-up has run.
  Connection(int fd, std::string peerAddress, ConnectionHost& host, EventLoop& loop,
             std::function<void(Connection*)> ended = {});
  ~Connection() override;

  // Registers the socket and runs the first turn.
  void Start();
  // The periodic turn: idle check, traffic figures, the write limit; `now` read once for a
  // whole pass of turns.
  void Turn(uint32_t now);
  void Turn() { Turn(TickNow()); }
  // Ends the connection now (the operator's stop): its clean-up runs here.
  void Close();
  bool Closed() const { return closed_; }
  // Bytes queued for its user and pending on the socket.
  size_t Backlog() const;

  // Session
  void Wake() override;
  void EndForBacklog() override;
  void End() override;
  void Suspend() override;
  void Resume() override;
  // A command is finishing elsewhere (the store, a password check, a delayed answer).
  bool Suspended() const override { return suspended_; }
  bool Open() const override { return !closed_ && !StopRequested; }
  // The socket refused bytes and has not taken them all since: direct replies gathered while
  // executing wait in pending_ too, but for one write, not for the socket.
  bool Behind() const override { return watchingWrite_ && !pending_.Empty(); }
  void DropUnsent(uint8_t code) override;

  protocol::ReceiveRing& Ring() { return *ring_; }
  // One read of what the socket has, as far as the ring has room; for tests.
  void ReadStep();
  // Heap bytes its reply buffer and pending output hold now (the ring is counted apart), for
  // tests.
  size_t HeldBufferBytes() const;

 private:
  // EventLoop::Watcher
  void OnReady(uint32_t events) override;
  void OnDrain() override;

  // DecodeContext
  bool LoggedIn() const override { return Session::LoggedIn; }
  bool InRoom() const override;
  std::string UserID() const override;
  std::string PeerAddress() const override { return Peer; }
  void AddReadBytes(int32_t n) override;
  void LogLine(const std::string& text) override { host_.Log(text); }

  // Reads at most `room` bytes; the count read, 0 when nothing was (or the socket ended).
  int32_t ReadOnce(int32_t room);
  void ProcessMessages();
  // A keep-alive, or the balance check once the user has been quiet for 5 s.
  void IdleCheck(uint32_t now);
  // IdleCheck, a failure in it ending this connection.
  void IdleTurn(uint32_t now);
  // Writes Reply, then `tail` (a relayed block written from its record `keep`).
  void WriteReply(const protocol::QueuedTail& tail = {}, protocol::MessagePtr keep = {});
  // Takes queued messages and writes them while the socket takes them, until the connection
  // is to end.
  void SendQueued();
  // Takes up to `most` queued messages, when the socket may have them, and writes them with
  // one sendmsg; true when the socket took them all (more may be queued).
  bool SendQueuedBatch(size_t most);
  // Writes what is pending with one sendmsg; false when the socket did not take it all (it
  // is then watched for writability) or failed.
  bool WritePending();
  // Counts what a write took; only a write that took bytes is progress.
  void Took(ssize_t written);
  // Writes the direct replies gathered while executing, unless the socket is refusing bytes.
  void WriteGathered();
  // Ends a connection whose pending bytes passed its cap.
  void LimitPending();
  void Flush();
  void WatchWritable(bool on);
  void UpdateInterest();
  bool Stalled(uint32_t now) const;
  // Flow control (EventLoop::HoldBackExecuting): while this receiver is over its limit, the
  // sender queueing for it is held back; once it has caught up, the loop is told.
  void CheckCongestion();
  void HoldBack();
  void EndIfStopped();

  ConnectionHost& host_;
  EventLoop& loop_;
  std::function<void(Connection*)> ended_;
  protocol::DecodeOutput decoded_;
  int fd_ = -1;
  bool closed_ = false;
  bool watchingWrite_ = false;
  bool heldBack_ = false;    // not read while a receiver it feeds is behind
  bool suspended_ = false;   // a command is finishing elsewhere: nothing read or decoded
  bool congesting_ = false;  // this receiver holds the senders back
  bool gathering_ = false;   // executing: direct replies wait in pending_ for one write
  std::unique_ptr<protocol::ReceiveRing> ring_ = std::make_unique<protocol::ReceiveRing>();
  PendingOutput pending_;
  uint32_t lastProgress_ = 0;  // when the socket last took bytes
  uint32_t tickStart_ = 0;
  uint32_t idleReplyTick_ = 0;
  int64_t readSinceTick_ = 0;
  int64_t sentSinceTick_ = 0;
  int64_t readTotal_ = 0;
  int64_t readAtLastTurn_ = 0;
  int passMessages_ = 0;  // executed in this pass
  bool ringTouched_ = false;  // bytes passed through the ring since its memory was released
};

}  // namespace zul::net
