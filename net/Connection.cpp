#include "net/Connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/Tick.h"
#include "protocol/Codes.h"
#include "state/OnlineUser.h"
#include "state/Outbox.h"

namespace zul::net {

using namespace zul::protocol;
using state::OnlineUser;

namespace {

// What one read may take; the main thread reads one socket at a time.
uint8_t g_readBuffer[Connection::ReadChunk];

}  // namespace

Connection::Connection(int fd, std::string peerAddress, state::ConnectionHost& host, EventLoop& loop,
                       std::function<void(Connection*)> ended)
    : Session(std::move(peerAddress)), host_(host), loop_(loop), ended_(std::move(ended)), fd_(fd) {
  const int flags = fcntl(fd_, F_GETFL, 0);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  // A client that stops reading is noticed after this much is pending, not after the
  // kernel's largest buffer; it is also what a silent client can pin in kernel memory.
  const int sendBuffer = 256 * 1024;
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  // Every write is a whole message: waiting to coalesce small ones only adds the client's
  // delayed acknowledgement to each relay.
  const int noDelay = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  tickStart_ = lastProgress_ = TickNow();
}

Connection::~Connection() {
  ended_ = nullptr;  // the owner is the one destroying it
  Close();
}

void Connection::Start() {
  loop_.Add(fd_, EPOLLIN, this);
  Turn();
}

void Connection::Wake() {
  if (Closed()) return;
  loop_.ScheduleDrain(this);
  CheckCongestion();
}

size_t Connection::Backlog() const {
  const OnlineUser* u = User();
  return pending_.Size() + (u ? static_cast<size_t>(u->QueuedBytes) : 0);
}

bool Connection::Stalled(uint32_t now) const {
  // Replies gathered while executing are not yet refused by the socket.
  return watchingWrite_ && !pending_.Empty() && TickDiff(now, lastProgress_) > StallMs;
}

const QueueLimits& Connection::Limits() const {
  const OnlineUser* u = User();
  return u ? *u->Budget : DefaultQueueLimits;
}

void Connection::CheckCongestion() {
  const size_t backlog = Backlog();
  const QueueLimits& q = Limits();
  // Called for every queued message: the clock is read only when the backlog matters.
  if (!congesting_ && backlog > size_t(q.HoldBackSendersAboveBytes) && !Stalled(TickNow())) {
    congesting_ = true;
  } else if (congesting_ && (backlog < size_t(q.ResumeSendersBelowBytes) || Stalled(TickNow()))) {
    congesting_ = false;
    loop_.Relieve(this);
  }
  // Whoever is queueing for this receiver while it is behind waits for it.
  if (congesting_) loop_.HoldBackExecuting(this);
}

void Connection::Suspend() {
  // Held back as well: ProcessMessages asks the loop again once it is resumed.
  intake_ = Intake::Suspended;
  UpdateInterest();
}

void Connection::Resume() {
  if (!Suspended() || Closed()) return;
  intake_ = Intake::Reading;
  TakeStopRequest();  // the command's last step may have asked for the end
  WriteReply();
  UpdateInterest();
  ProcessMessages();
  SendQueued();
  EndIfStopped();
}

void Connection::HoldBack() {
  if (!Reading()) return;
  intake_ = Intake::HeldBack;
  UpdateInterest();
}

bool Connection::Release() {
  if (intake_ != Intake::HeldBack || loop_.IsHeldBack(this)) return false;
  intake_ = Intake::Reading;
  UpdateInterest();
  return true;
}

void Connection::BeginClosing() {
  if (life_ == Life::Open) life_ = Life::Closing;
}

void Connection::TakeStopRequest() {
  if (StopRequested()) BeginClosing();
}

void Connection::EndForBacklog() {
  if (!Open()) return;
  BeginClosing();
  host_.Overflowed(*this);
  // Ended at the drain, not here: the caller is in the middle of queueing for others.
  loop_.ScheduleDrain(this);
}

void Connection::End() {
  if (!Open()) return;
  BeginClosing();
  loop_.ScheduleDrain(this);
}

size_t Connection::HeldBufferBytes() const {
  return static_cast<size_t>(Reply.Capacity()) + pending_.HeldBytes();
}

void Connection::ReadStep() { ReadOnce(std::min<int32_t>(ReadChunk, ring_->FreeCount())); }

int32_t Connection::ReadOnce(int32_t room) {
  // Bytes stay in the socket while the ring has 1,000 or fewer free. Messages are at most
  // about 100 KB, so decoding always frees more than that.
  if (!Running() || ring_->FreeCount() <= 1000 || room <= 0) return 0;
  const ssize_t n = recv(fd_, g_readBuffer, static_cast<size_t>(room), 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    BeginClosing();
    return 0;
  }
  if (n < 0) return 0;
  // An empty ring starts again at its beginning: a steady stream then touches only as much
  // of it as it holds at once, not all 2 MB as the positions go round.
  if (ring_->StoredCount() == 0) ring_->Clear();
  ring_->Write(g_readBuffer, static_cast<int32_t>(n));
  readSinceTick_ += n;
  readTotal_ += n;
  return static_cast<int32_t>(n);
}

void Connection::OnReady(uint32_t events) {
  if (Closed()) return;
  if (events & EPOLLOUT) Flush();
  // Held back, it is not read; a socket that is gone altogether ends it (epoll reports that
  // whatever was asked for).
  const bool reading = Reading();
  if (!reading && (events & (EPOLLHUP | EPOLLERR))) BeginClosing();
  if (reading && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
    // One connection reads and executes a bounded amount per pass; level-triggered readiness
    // (or ScheduleNextPass, for what the ring still holds) brings it back in the next one.
    passMessages_ = 0;
    if (ring_->StoredCount() > 0) ProcessMessages();
    int64_t taken = 0;
    while (Running() && Reading() && taken < MaxReadPerPass && passMessages_ < MaxMessagesPerPass) {
      const int32_t room = std::min<int32_t>(ReadChunk, ring_->FreeCount());
      const int32_t n = ReadOnce(room);
      if (n <= 0) break;
      taken += n;
      ProcessMessages();
      if (n < room) break;  // the socket has nothing more for now
    }
    // A command that ended the connection still lets the first queued message out.
    if (!Running()) {
      SendQueuedBatch(1);
    } else if (const OnlineUser* u = User(); u && u->QueuedCount > 0) {
      // What its commands queued for itself (a chat line's echo) leaves after what they
      // queued for the others: they are the ones waiting for it.
      loop_.DrainAfterOthers(this);
    }
  }
  EndIfStopped();
}

void Connection::OnDrain() {
  if (Closed()) return;
  // Let go: what was read before it was held back comes first.
  if (Release()) ProcessMessages();
  SendQueued();
  EndIfStopped();
}

void Connection::ProcessMessages() {
  // What the commands queue is known to come from this connection (flow control).
  struct Executing {
    EventLoop& loop;
    EventLoop::Watcher* previous;
    Executing(EventLoop& l, EventLoop::Watcher* self) : loop(l), previous(l.Executing()) {
      loop.SetExecuting(self);
    }
    ~Executing() { loop.SetExecuting(previous); }
  } executing(loop_, this);
  // The direct replies of everything read go out together, at the end, in one write.
  struct Gathering {
    Connection& c;
    const bool outer;
    explicit Gathering(Connection& x) : c(x), outer(!x.gathering_) { c.gathering_ = true; }
    ~Gathering() {
      if (!outer) return;
      c.gathering_ = false;
      c.WriteGathered();
    }
  } gathering(*this);
  bool ok = true;
  while (ok && Running() && Reading()) {
    if (loop_.IsHeldBack(this)) {
      HoldBack();
      return;
    }
    if (passMessages_ >= MaxMessagesPerPass) {
      loop_.ScheduleNextPass(this);
      return;
    }
    Reply.Clear();
    try {
      ring_->Mark();
      ok = host_.Decode(*ring_, *this, decoded_);
      if (!ok) ring_->Restore();
    } catch (const std::exception& e) {
      DecodeFailed(e.what());
      return;
    } catch (...) {
      DecodeFailed("not a standard exception");
      return;
    }
    if (decoded_.Stop) BeginClosing();
    // What goes out before the message is acted on (a page frame's acknowledgement).
    WriteReply();
    if (ok) ++passMessages_;
    if (decoded_.Message) {
      const MessagePtr m = std::move(decoded_.Message);
      state::AfterCommand after = state::AfterCommand::Nothing;
      // A failure inside one command ends this connection only.
      try {
        after = host_.Execute(*this, m);
      } catch (...) {
        StepFailed("Command failed : ");
      }
      TakeStopRequest();
      if (after != state::AfterCommand::Nothing)
        IdleTurn(TickNow(), after == state::AfterCommand::IdleTurnKeepAliveLater);
    } else if (ok && Running()) {
      // Acted on without a record (the decoder kept none): the idle turn.
      IdleTurn(TickNow());
    }
    WriteReply();
  }
}

void Connection::DecodeFailed(const std::string& what) {
  ring_->Restore();
  // Decoding runs only while open, and this ends it: a client that makes every frame fail
  // adds one line, not one a frame.
  host_.Log("Decode failed : " + Peer + " / " + what);
  BeginClosing();
}

// Called inside a catch block. A failure ends this connection, so it is one line per
// connection at most.
void Connection::StepFailed(const char* what) {
  std::string why = "not a standard exception";
  try {
    throw;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
  }
  host_.Log(what + Peer + " / " + why);
  BeginClosing();
}

void Connection::IdleTurn(uint32_t now, bool keepAliveLater) {
  // The balance check charges and may move the user: a failure there ends this connection only.
  try {
    if (host_.IdleTurn(*this, now) == state::IdleAnswer::KeepAlive) {
      if (keepAliveLater && carriedKeepAlives_ < MaxCarriedKeepAlives)
        ++carriedKeepAlives_;
      else
        Reply.Byte(MSG_KEEP_ALIVE);
    }
  } catch (...) {
    Reply.Clear();
    StepFailed("Turn failed : ");
  }
  TakeStopRequest();
}

void Connection::UpdateInterest() {
  if (Closed()) return;
  const uint32_t events =
      (Reading() ? uint32_t(EPOLLIN) : 0u) | (watchingWrite_ ? uint32_t(EPOLLOUT) : 0u);
  loop_.Modify(fd_, events, this);
}

void Connection::Turn(uint32_t now) {
  if (Closed()) return;
  if (congesting_) CheckCongestion();  // a receiver that stalled no longer holds others
  if (!pending_.Empty() && TickDiff(now, lastProgress_) > WriteTimeoutMs) {
    BeginClosing();
  } else if (Running() && !Suspended()) {
    // While a command finishes elsewhere its reply comes first: no turn meanwhile.
    Reply.Clear();
    IdleTurn(now);
    WriteReply();
    WriteCarriedKeepAlives();  // at the latest with the turn
  }
  // Idle for a turn with an empty ring: the memory a transfer touched goes back.
  if (readTotal_ != readAtLastTurn_) {
    ringTouched_ = true;
    readAtLastTurn_ = readTotal_;
  } else if (ringTouched_ && ring_->StoredCount() == 0) {
    ring_->ReleaseMemory();
    ringTouched_ = false;
  }
  // Only an idle connection's keep-alive stays: the rest of the reply buffer and whatever a
  // backlog needed go back.
  if (Reply.Capacity() > SendBuffer::FirstCapacity) Reply.ReleaseMemory();
  pending_.ReleaseMemory();
  if (Running() && TickDiff(now, tickStart_) >= StatisticsMs) {
    // The view repaints later: it shows the second just ended, not the one begun.
    if (OnlineUser* u = User()) {
      u->SentLastSecond = u->SentBytes;
      u->ReadLastSecond = u->ReadBytes;
      u->SentBytes = 0;
      u->ReadBytes = 0;
    }
    host_.AddTraffic(readSinceTick_, sentSinceTick_);
    readSinceTick_ = 0;
    sentSinceTick_ = 0;
    tickStart_ = now;
  }
  SendQueued();
  EndIfStopped();
}

void Connection::EndIfStopped() {
  TakeStopRequest();
  if (life_ == Life::Closing) Close();
}

void Connection::Close() {
  if (Closed()) return;
  life_ = Life::Closed;
  loop_.Remove(fd_, this);
  try {
    host_.Ended(*this);
  } catch (...) {
    // Nothing is left to tell: the socket closes below either way.
  }
  CarryKeepAlives();
  pending_.WriteTo(fd_);  // one last try, without waiting
  pending_.Clear();
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
  fd_ = -1;
  if (ended_) ended_(this);
}

}  // namespace zul::net
