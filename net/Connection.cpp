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

Connection::Connection(int fd, std::string peerAddress, ConnectionHost& host, EventLoop& loop,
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
  if (closed_) return;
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

void Connection::CheckCongestion() {
  const size_t backlog = Backlog();
  const OnlineUser* u = User();
  const QueueLimits& q = u ? *u->Budget : DefaultQueueLimits;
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
  suspended_ = true;
  UpdateInterest();
}

void Connection::Resume() {
  if (!suspended_ || closed_) return;
  suspended_ = false;
  WriteReply();
  UpdateInterest();
  if (!heldBack_) ProcessMessages();
  SendQueued();
  EndIfStopped();
}

void Connection::HoldBack() {
  heldBack_ = true;
  UpdateInterest();
}

void Connection::EndForBacklog() {
  if (StopRequested || closed_) return;
  StopRequested = true;
  host_.Overflowed(*this);
  // Ended at the drain, not here: the caller is in the middle of queueing for others.
  loop_.ScheduleDrain(this);
}

void Connection::End() {
  if (StopRequested || closed_) return;
  StopRequested = true;
  loop_.ScheduleDrain(this);
}

bool Connection::InRoom() const {
  const OnlineUser* u = User();
  return u && u->RoomNo != 0;
}

std::string Connection::UserID() const {
  const OnlineUser* u = User();
  return u ? u->UserID : std::string();
}

void Connection::AddReadBytes(int32_t n) {
  if (OnlineUser* u = User()) u->ReadBytes += n;
}

size_t Connection::HeldBufferBytes() const {
  return static_cast<size_t>(Reply.Capacity()) + pending_.HeldBytes();
}

void Connection::ReadStep() { ReadOnce(std::min<int32_t>(ReadChunk, ring_->FreeCount())); }

int32_t Connection::ReadOnce(int32_t room) {
  // Bytes stay in the socket while the ring has 1,000 or fewer free. Messages are at most
  // about 100 KB, so decoding always frees more than that.
  if (closed_ || StopRequested || ring_->FreeCount() <= 1000 || room <= 0) return 0;
  const ssize_t n = recv(fd_, g_readBuffer, static_cast<size_t>(room), 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    StopRequested = true;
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
  if (closed_) return;
  if (events & EPOLLOUT) Flush();
  // Held back, it is not read; a socket that is gone altogether ends it (epoll reports that
  // whatever was asked for).
  const bool reading = !heldBack_ && !suspended_;
  if (!reading && (events & (EPOLLHUP | EPOLLERR))) StopRequested = true;
  if (reading && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
    // One connection reads and executes a bounded amount per pass; level-triggered readiness
    // (or ScheduleNextPass, for what the ring still holds) brings it back in the next one.
    passMessages_ = 0;
    if (ring_->StoredCount() > 0) ProcessMessages();
    int64_t taken = 0;
    while (!StopRequested && !heldBack_ && !suspended_ && taken < MaxReadPerPass &&
           passMessages_ < MaxMessagesPerPass) {
      const int32_t room = std::min<int32_t>(ReadChunk, ring_->FreeCount());
      const int32_t n = ReadOnce(room);
      if (n <= 0) break;
      taken += n;
      ProcessMessages();
      if (n < room) break;  // the socket has nothing more for now
    }
    // A command that ended the connection still lets the first queued message out.
    if (StopRequested)
      SendQueuedBatch(1);
    else
      SendQueued();
  }
  EndIfStopped();
}

void Connection::OnDrain() {
  if (closed_) return;
  if (heldBack_ && !loop_.IsHeldBack(this)) {
    // Resumed: what was read before it was held back comes first.
    heldBack_ = false;
    UpdateInterest();
    if (!suspended_) ProcessMessages();
  }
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
  while (ok && !StopRequested && !suspended_) {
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
      ok = DecodeClientMessage(*ring_, *this, decoded_);
      if (!ok) ring_->Restore();
    } catch (...) {
      ring_->Restore();
      StopRequested = true;
      return;
    }
    if (decoded_.Stop) StopRequested = true;
    // A page frame is acknowledged before it is acted on.
    if (decoded_.AckPage) {
      Reply.Byte(MSG_PAGE_ACK);
      WriteReply();
    }
    if (ok) ++passMessages_;
    if (decoded_.Message) {
      const MessagePtr m = std::move(decoded_.Message);
      bool idleTurn = false;
      // A failure inside one command ends this connection only.
      try {
        idleTurn = host_.Execute(*this, m);
      } catch (...) {
        StopRequested = true;
      }
      if (idleTurn) IdleTurn(TickNow());
    } else if (ok && !StopRequested) {
      // Acted on without a record (142, 146, a frame dropped outside a room): the idle turn.
      IdleTurn(TickNow());
    }
    WriteReply();
  }
}

void Connection::IdleTurn(uint32_t now) {
  // The balance check charges and may move the user: a failure there ends this connection only.
  try {
    IdleCheck(now);
  } catch (...) {
    Reply.Clear();
    StopRequested = true;
  }
}

void Connection::IdleCheck(uint32_t now) {
  OnlineUser* u = User();
  if (!u) {
    if (TickDiff(now, idleReplyTick_) > 5000) {
      Reply.Clear();
      Reply.Byte(MSG_KEEP_ALIVE);
      idleReplyTick_ = now;
    }
    return;
  }
  if (TickDiff(now, u->CheckTick) <= 5000) {
    Reply.Clear();
    Reply.Byte(MSG_KEEP_ALIVE);
    return;
  }
  host_.BalanceCheck(*this, now);
}

void Connection::UpdateInterest() {
  if (closed_) return;
  const bool reading = !heldBack_ && !suspended_;
  loop_.Modify(fd_, (reading ? uint32_t(EPOLLIN) : 0u) | (watchingWrite_ ? uint32_t(EPOLLOUT) : 0u),
               this);
}

void Connection::Turn(uint32_t now) {
  if (closed_) return;
  if (congesting_) CheckCongestion();  // a receiver that stalled no longer holds others
  if (!pending_.Empty() && TickDiff(now, lastProgress_) > WriteTimeoutMs) {
    StopRequested = true;
  } else if (!StopRequested && !suspended_) {
    // While a command finishes elsewhere its reply comes first: no turn meanwhile.
    Reply.Clear();
    IdleTurn(now);
    WriteReply();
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
  if (!StopRequested && TickDiff(now, tickStart_) >= StatisticsMs) {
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
  if (StopRequested && !closed_) Close();
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  loop_.Remove(fd_, this);
  try {
    host_.Ended(*this);
  } catch (...) {
    // Nothing is left to tell: the socket closes below either way.
  }
  pending_.WriteTo(fd_);  // one last try, without waiting
  pending_.Clear();
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
  fd_ = -1;
  if (ended_) ended_(this);
}

}  // namespace zul::net
