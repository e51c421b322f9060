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

#include "common/QueueLimits.h"
#include "common/Tick.h"
#include "net/EventLoop.h"
#include "net/PendingOutput.h"
#include "protocol/ClientMessageDecoder.h"
#include "protocol/ReceiveRing.h"
#include "protocol/ServerMessageEncoder.h"
#include "state/ConnectionHost.h"
#include "state/Session.h"

namespace zul::net {

class Connection : public state::Session, private EventLoop::Watcher {
 public:
  // Its life. Closing: a step asked for the end (a command, the operator, the socket, the
  // write limit); it comes once that step is done, so its last reply still goes out.
  // Closed: the socket is gone and the clean-up has run.
  enum class Life : uint8_t { Open, Closing, Closed };
  // Whether its bytes are read and executed. Suspended: a command is finishing elsewhere.
  // HeldBack: a receiver it feeds is behind (flow control). Either way the bytes wait in
  // the socket and the ring, in order.
  enum class Intake : uint8_t { Reading, Suspended, HeldBack };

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
  Connection(int fd, std::string peerAddress, state::ConnectionHost& host, EventLoop& loop,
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
  bool Closed() const { return life_ == Life::Closed; }
  Life CurrentLife() const { return life_; }
  Intake CurrentIntake() const { return intake_; }
  // Bytes queued for its user and pending on the socket.
  size_t Backlog() const;
  // What may wait for this connection's user ([Limits], reloadable); the defaults before login.
  const QueueLimits& Limits() const;

  // Session
  void Wake() override;
  void EndForBacklog() override;
  void End() override;
  void Suspend() override;
  void Resume() override;
  // A command is finishing elsewhere (the store, a password check, a delayed answer).
  bool Suspended() const override { return intake_ == Intake::Suspended; }
  // A command's request to stop counts at once, before the connection has taken it up.
  bool Open() const override { return life_ == Life::Open && !StopRequested(); }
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

  // Transitions of the life: Open to Closing (a no-op once it is not open); the end of the
  // step, which closes a connection that is closing.
  void BeginClosing();
  void EndIfStopped();
  // A command's request to stop, taken up when its code returns to the connection.
  void TakeStopRequest();
  bool Running() const { return life_ == Life::Open; }
  // Transitions of the intake besides Suspend and Resume: Reading to HeldBack, and back
  // once the loop holds it no longer (true then).
  void HoldBack();
  bool Release();
  bool Reading() const { return intake_ == Intake::Reading; }
  // The decoder failed: one line, and the connection ends (so it is never logged twice).
  void DecodeFailed(const std::string& what);
  void StepFailed(const char* what);

  // Reads at most `room` bytes; the count read, 0 when nothing was (or the socket ended).
  int32_t ReadOnce(int32_t room);
  void ProcessMessages();
  // The host's idle turn (a keep-alive or the balance check), a failure in it ending this
  // connection. `keepAliveLater`: its keep-alive rides with the next write (AfterCommand).
  void IdleTurn(uint32_t now, bool keepAliveLater = false);
  // Puts the keep-alives carried so far in front of what is written next.
  void CarryKeepAlives();
  // Writes the keep-alives carried so far, unless the socket is refusing bytes.
  void WriteCarriedKeepAlives();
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

  state::ConnectionHost& host_;
  EventLoop& loop_;
  std::function<void(Connection*)> ended_;
  protocol::DecodeOutput decoded_;
  int fd_ = -1;
  Life life_ = Life::Open;
  Intake intake_ = Intake::Reading;
  // Flags apart from the two states, as they change whatever those are: the socket refused
  // pending bytes (the write side, watched for writability); this receiver holds its
  // senders back; executing, so direct replies wait in pending_ for one write (nested
  // execution keeps the outer one's).
  bool watchingWrite_ = false;
  bool congesting_ = false;
  bool gathering_ = false;
  std::unique_ptr<protocol::ReceiveRing> ring_ = std::make_unique<protocol::ReceiveRing>();
  PendingOutput pending_;
  uint32_t lastProgress_ = 0;  // when the socket last took bytes
  uint32_t tickStart_ = 0;
  int64_t readSinceTick_ = 0;
  int64_t sentSinceTick_ = 0;
  int64_t readTotal_ = 0;
  int64_t readAtLastTurn_ = 0;
  int passMessages_ = 0;  // executed in this pass
  // Keep-alives answering relayed frames, not written yet (AfterCommand); a sender that
  // reads nothing has at most this many before they go to pending_ and its limits.
  static constexpr uint8_t MaxCarriedKeepAlives = 64;
  uint8_t carriedKeepAlives_ = 0;
  bool ringTouched_ = false;  // bytes passed through the ring since its memory was released
};

}  // namespace zul::net
