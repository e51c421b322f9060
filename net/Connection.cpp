#include "net/Connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/Tick.h"
#include "net/UiHandoff.h"
#include "protocol/Codes.h"
#include "state/OnlineUser.h"
#include "state/Outbox.h"

namespace zul::net {

using namespace zul::protocol;
using state::OnlineUser;

Connection::Connection(int fd, std::string peerAddress, ConnectionHost& host)
    : Session(std::move(peerAddress)), host_(host), fd_(fd) {
  const int flags = fcntl(fd_, F_GETFL, 0);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // A client that stops reading is noticed after this much is pending, not after the
  // kernel's largest buffer; it is also what a silent client can pin in kernel memory.
  const int sendBuffer = 256 * 1024;
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  // Every write is a whole message: waiting to coalesce small ones only adds the client's
  // delayed acknowledgement to each relay.
  const int noDelay = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

Connection::~Connection() {
  Terminate();
  Join();
  if (fd_ >= 0) close(fd_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

void Connection::Resume(std::function<void(Connection*)> finished) {
  finished_ = std::move(finished);
  thread_ = std::thread([this] {
    ClientExecute();
    if (finished_) PostToUiThread([this] { finished_(this); });
  });
}

void Connection::Terminate() {
  terminated_.store(true);
  Wake();
}

void Connection::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t r = write(wakeFd_, &one, sizeof one);
}

void Connection::EndForBacklog() {
  if (terminated_.exchange(true)) return;
  Wake();
  host_.Log("Send queue overflow : " + UserID());
}

void Connection::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Connection::InRoom() const {
  const OnlineUser* u = User();
  return u && u->RoomNo.load(std::memory_order_relaxed) != 0;
}

std::string Connection::UserID() const {
  const OnlineUser* u = User();
  return u ? u->UserID : std::string();
}

void Connection::AddReadBytes(int32_t n) {
  if (OnlineUser* u = User()) u->ReadBytes.fetch_add(n, std::memory_order_relaxed);
}
void Connection::LogLine(const std::string& text) {
  RunInUiThread([&] { host_.Log(text); });
}

void Connection::ClientExecute() {
  StopRequested = false;
  tickStart_ = TickNow();
  ring_->Clear();
  CurrentUser->User = nullptr;
  while (!terminated_.load() && !StopRequested) {
    // A failure inside one turn ends this connection only; its clean-up still runs.
    try {
      ReadStep();
      ProcessStep();
      StatisticsTick();
    } catch (...) {
      StopRequested = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  try {
    RunInUiThread([this] { host_.Ended(*this); });
  } catch (...) {
    // Nothing is left to tell: the socket closes below either way.
  }
  if (fd_ >= 0) {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
  }
}

bool Connection::WaitForInput(int timeoutMs) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int n = poll(fds, wakeFd_ >= 0 ? 2 : 1, timeoutMs);
  if (n <= 0) return false;
  if (fds[1].revents & POLLIN) {
    uint64_t count;
    [[maybe_unused]] ssize_t r = read(wakeFd_, &count, sizeof count);
  }
  return fds[0].revents != 0;
}

void Connection::ReadStep() {
  if (ring_->FreeCount() <= ReadChunk) return;
  if (!WaitForInput(ReadWaitMs)) return;
  const ssize_t n = recv(fd_, readBuffer_.data(), readBuffer_.size(), 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    StopRequested = true;
    return;
  }
  if (n < 0) return;
  ring_->Write(readBuffer_.data(), static_cast<int32_t>(n));
  readSinceTick_ += n;
}

void Connection::ProcessStep() {
  bool ok = false;
  do {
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
    if (decoded_.Message)
      ExecuteDecoded();
    else
      IdleCheck();
    WriteReply();
  } while (ok && !StopRequested);

  bool more = false;
  do {
    more = SendQueued();
    if (more) {
      sched_yield();
      StatisticsTick();
    }
  } while (!StopRequested && more);
}

void Connection::ExecuteDecoded() {
  const MessagePtr m = std::move(decoded_.Message);
  bool idleTurn = false;
  RunInUiThread([&] { idleTurn = host_.Execute(*this, m); });
  if (idleTurn) IdleCheck();
}

bool Connection::WaitWritable() {
  // Up to the write limit, in slices, so that a stop request ends the wait soon.
  constexpr int SliceMs = 50;
  for (int waited = 0; waited < WriteTimeoutMs; waited += SliceMs) {
    if (terminated_.load()) return false;
    pollfd out{fd_, POLLOUT, 0};
    const int n = poll(&out, 1, SliceMs);
    if (n < 0 && errno != EINTR) return false;
    if (out.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (out.revents & POLLOUT) return true;
  }
  return false;
}

bool Connection::WriteAll(const uint8_t* data, int32_t n, const uint8_t* tail,
                            size_t tailSize) {
  iovec parts[2] = {{const_cast<uint8_t*>(data), size_t(n)}, {const_cast<uint8_t*>(tail), tailSize}};
  size_t left = size_t(n) + tailSize;
  int first = 0;
  while (left > 0) {
    if (!WaitWritable()) return false;
    msghdr msg{};
    msg.msg_iov = parts + first;
    msg.msg_iovlen = (tailSize > 0 ? 2 : 1) - first;
    const ssize_t w = sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (w <= 0) return false;
    sentSinceTick_ += w;
    left -= size_t(w);
    for (size_t done = size_t(w); done > 0 && first < 2;) {
      const size_t k = std::min(done, parts[first].iov_len);
      parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + k;
      parts[first].iov_len -= k;
      done -= k;
      if (parts[first].iov_len == 0) ++first;
    }
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Connection::WriteReply(const QueuedTail& tail) {
  const int32_t length = Reply.Length() + static_cast<int32_t>(tail.Size);
  if (length < 1) return;
  if (!WriteAll(Reply.data(), Reply.Length(), tail.Data, tail.Size)) StopRequested = true;
  if (OnlineUser* u = User()) u->SentBytes.fetch_add(length, std::memory_order_relaxed);
  Reply.Clear();
}

bool Connection::SendQueued() {
  if (pending_.empty()) {
    // Nothing queued costs no hand-off: the count only changes in the main thread.
    const OnlineUser* user = User();
    if (!user || user->QueuedCount.load(std::memory_order_acquire) == 0) return false;
    // One hand-off takes what is queued, up to a batch; each message is still encoded for
    // the user as it stood when it was taken.
    RunInUiThread([&] {
      OnlineUser* u = User();
      if (!u) return;
      const Recipient to{u->RoomNo.load(std::memory_order_relaxed) != 0, u->LobbyMediaOff != 0};
      size_t bytes = 0;
      while (pending_.size() < MaxBatch && bytes < MaxBatchBytes) {
        MessagePtr m = state::PopOutgoing(*u);
        if (!m) break;
        bytes += m->Data.size();
        pending_.push_back({std::move(m), to});
      }
    });
    if (pending_.empty()) return false;
  }
  const Outgoing next = std::move(pending_.front());
  pending_.pop_front();
  const Message& out = *next.Message;

  QueuedTail tail;
  EncodeQueued(out, next.To, Reply, &tail);
  if (IsPageFrame(out.Command)) {
    if (OnlineUser* u = User()) u->SentBytes.fetch_add(out.LongValue, std::memory_order_relaxed);
    tickStart_ = TickNow();
  } else if (out.Command == MSG_USER_DIRECTORY) {
    LogLine("dbsize : " + std::to_string(out.ShortLen));
  }
  // The record, and with it the block the tail points into, lives until this returns.
  WriteReply(tail);
  return true;
}

void Connection::StatisticsTick() {
  if (TickDiff(TickNow(), tickStart_) < 1001 || StopRequested) return;
  const int64_t read = readSinceTick_;
  const int64_t sent = sentSinceTick_;
  readSinceTick_ = 0;
  sentSinceTick_ = 0;
  RunInUiThread([&] { host_.AddTraffic(read, sent); });
  tickStart_ = TickNow();
  if (OnlineUser* u = User()) {
    u->SentBytes.store(0, std::memory_order_relaxed);
    u->ReadBytes.store(0, std::memory_order_relaxed);
  }
}

void Connection::IdleCheck() {
  const uint32_t now = TickNow();
  OnlineUser* u = User();
  if (!u) {
    if (TickDiff(now, idleReplyTick_) > 5000) {
      Reply.Clear();
      Reply.Byte(MSG_KEEP_ALIVE);
      idleReplyTick_ = now;
    }
    return;
  }
  if (TickDiff(now, u->CheckTick.load(std::memory_order_relaxed)) <= 5000) {
    Reply.Clear();
    Reply.Byte(MSG_KEEP_ALIVE);
    return;
  }
  RunInUiThread([&] { host_.BalanceCheck(*this, now); });
}

}  // namespace zul::net
