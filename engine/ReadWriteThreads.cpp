/*
 * Runs one client connection on a thread of its own. Each turn moves socket bytes into the ring,
 * cuts messages from it, has each one executed in the UI thread and writes the reply, then drains
 * what was queued for the user. Shared server state is changed through RunInUiThread, while single
 * figures of the user record go through relaxed atomics. StopFlag ends the loop from inside a
 * step, and the terminate flag with the wake descriptor ends it from other threads; either way
 * EndConnection is handed to the UI thread before the socket closes.
 */
#include "engine/ReadWriteThreads.h"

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

#include "engine/Commands.h"
#include "engine/ServerMessages.h"
#include "engine/Tick.h"
#include "engine/UiHandoff.h"
#include "server/ConnectedUserList.h"
#include "server/Queues.h"
#include "server/ServerContext.h"

namespace zul {

TMyReadThread::TMyReadThread(int fd, std::string peerAddress, TServerContext& server)
    : server_(server), peer_(std::move(peerAddress)), fd_(fd) {
  // Non-blocking mode means a recv that finds nothing after poll returns EAGAIN instead of
  // stalling the loop; ReadStep takes that as no data.
  const int flags = fcntl(fd_, F_GETFL, 0);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  // Other threads use this eventfd to interrupt the poll in WaitForInput. If it cannot be created,
  // the socket is polled alone and a wake is noticed when the 5 ms read wait runs out.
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

// The loop uses both descriptors until it ends, so it is stopped and joined before they are
// closed. A socket the loop has already closed is -1 here and is not closed twice.
TMyReadThread::~TMyReadThread() {
  Terminate();
  Join();
  if (fd_ >= 0) close(fd_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

void TMyReadThread::Resume(std::function<void(TMyReadThread*)> finished) {
  // Stored before the thread starts, because the new thread reads it without a lock.
  finished_ = std::move(finished);
  thread_ = std::thread([this] {
    ClientExecute();
    if (finished_) PostToUiThread([this] { finished_(this); });
  });
}

void TMyReadThread::Terminate() {
  // The flag goes up before the wake, so a loop roused from poll finds it set at its next test.
  terminated_.store(true);
  Wake();
}

void TMyReadThread::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  // The result can be ignored: several wakes add up in one counter, and a counter too full to add
  // to is already readable.
  [[maybe_unused]] ssize_t r = write(wakeFd_, &one, sizeof one);
}

void TMyReadThread::EndForBacklog() {
  // The exchange lets only the first caller go on to log; a connection already told to end logs
  // nothing.
  if (terminated_.exchange(true)) return;
  Wake();
  server_.AddLog("Send queue overflow : " + UserID());
}

void TMyReadThread::Join() {
  // A thread cannot join itself, and a second call finds the thread no longer joinable.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TMyReadThread::InRoom() const {
  const TArxUser* u = CurrentUser();
  return u && u->RoomNo.load(std::memory_order_relaxed) != 0;
}

std::string TMyReadThread::UserID() const {
  const TArxUser* u = CurrentUser();
  return u ? u->UserID : std::string();
}

uint32_t TMyReadThread::Now() const { return TickNow(); }

void TMyReadThread::SetCheckTick(uint32_t tick) {
  if (TArxUser* u = CurrentUser()) u->CheckTick.store(tick, std::memory_order_relaxed);
}
void TMyReadThread::SetVideoBase(uint8_t seat) {
  if (TArxUser* u = CurrentUser()) u->VideoBase.store(seat, std::memory_order_relaxed);
}
void TMyReadThread::AddReadBytes(int32_t n) {
  if (TArxUser* u = CurrentUser()) u->ReadBytes.fetch_add(n, std::memory_order_relaxed);
}
void TMyReadThread::SetPresenceState(uint8_t state) {
  if (TArxUser* u = CurrentUser()) u->PresenceState.store(state, std::memory_order_relaxed);
}
void TMyReadThread::SetPageRange(uint8_t pageNo, uint8_t pageLast) {
  if (TArxUser* u = CurrentUser()) {
    u->PageNo.store(pageNo, std::memory_order_relaxed);
    u->PageLast.store(pageLast, std::memory_order_relaxed);
  }
}

void TMyReadThread::LogLine(const std::string& text) {
  // The lambda captures by reference, so this relies on RunInUiThread returning only after the
  // lambda has run.
  RunInUiThread([&] { server_.AddLog(text); });
}

void TMyReadThread::ClientExecute() {
  StopFlag = 0;
  TickStart = Now();
  ring_->Clear();
  CurrentUserRef->User = nullptr;
  while (!terminated_.load() && StopFlag == 0) {
    try {
      if (StopFlag == 0) {
        ReadStep();
        ProcessStep();
      }
      StatisticsTick();
    } catch (...) {
      // An exception in a turn ends this connection only; leaving the thread function it would end
      // the process.
      StopFlag = 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A failed clean-up must not skip the closing of the socket below.
  try {
    RunInUiThread([this] { EndConnection(); });
  } catch (...) {
  }
  if (fd_ >= 0) {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    // Cleared so that the destructor does not close a number the system may have given to another
    // descriptor.
    fd_ = -1;
  }
}

bool TMyReadThread::WaitForInput(int timeoutMs) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int n = poll(fds, wakeFd_ >= 0 ? 2 : 1, timeoutMs);
  if (n <= 0) return false;
  if (fds[1].revents & POLLIN) {
    // Reading resets the counter to zero; left unread, it would make each later poll return at
    // once.
    uint64_t count;
    [[maybe_unused]] ssize_t r = read(wakeFd_, &count, sizeof count);
  }
  // Hang-up and error bits count as input too, so that recv runs and reports them to ReadStep.
  return fds[0].revents != 0;
}

void TMyReadThread::ReadStep() {
  // A full chunk must fit: with 1000 bytes or fewer free, the data waits in the kernel until
  // parsing has made room.
  if (ring_->FreeCount() <= ReadChunk) return;
  if (!WaitForInput(ReadWaitMs)) return;
  const ssize_t n = recv(fd_, ReadBuffer.data(), ReadBuffer.size(), 0);
  // Zero means the peer closed its side. The three excluded errors are passing conditions and
  // leave the connection running.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    StopFlag = 1;
    return;
  }
  if (n < 0) return;
  ring_->Write(ReadBuffer.data(), static_cast<int32_t>(n));
  ReadSinceTick += n;
}

void TMyReadThread::ProcessStep() {
  CurrentMessage.reset();
  bool ok = false;
  do {
    Send.Clear();
    try {
      // A message may arrive in pieces. One of 1500 bytes takes at least two reads, so the first
      // parse fails, Restore goes back to the mark, and a later turn parses it from its start.
      ring_->Mark();
      ok = ParseMessage(*ring_, *this);
      if (ok)
        WriteReply();
      else
        ring_->Restore();
    } catch (...) {
      ring_->Restore();
      StopFlag = 1;
      return;
    }
    // ExecuteMessage moves the record out of CurrentMessage, so a pass that parses no new one
    // comes here with null and does the idle check.
    if (CurrentMessage) {
      CurrentMessage->Sender = this;
      RunInUiThread([this] { ExecuteMessage(); });
    } else {
      IdleCheck();
    }
    WriteReply();
  } while (ok && StopFlag == 0);

  // One message is written per pass until the queue is empty. The statistics run inside the loop
  // because a long drain can last longer than their interval.
  bool more = false;
  do {
    more = SendQueued();
    if (more) {
      sched_yield();
      StatisticsTick();
    }
  } while (StopFlag == 0 && more);
}

bool TMyReadThread::WaitWritable() {
  // Up to the write limit, in slices, so that a stop request ends the wait soon.
  constexpr int SliceMs = 50;
  for (int waited = 0; waited < WriteTimeoutMs; waited += SliceMs) {
    if (terminated_.load()) return false;
    pollfd out{fd_, POLLOUT, 0};
    const int n = poll(&out, 1, SliceMs);
    if (n < 0 && errno != EINTR) return false;
    // Tested before POLLOUT, since a dead socket can report both at once.
    if (out.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (out.revents & POLLOUT) return true;
  }
  return false;
}

// Sends head and tail with one gathering call, so the relayed block is never copied behind the
// head. The time limit applies to each wait for progress, not to the whole message.
bool TMyReadThread::WriteAll(const uint8_t* data, int32_t n, const uint8_t* tail,
                            size_t tailSize) {
  iovec parts[2] = {{const_cast<uint8_t*>(data), size_t(n)}, {const_cast<uint8_t*>(tail), tailSize}};
  size_t left = size_t(n) + tailSize;
  int first = 0;
  while (left > 0) {
    if (!WaitWritable()) return false;
    msghdr msg{};
    msg.msg_iov = parts + first;
    msg.msg_iovlen = (tailSize > 0 ? 2 : 1) - first;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE, which
    // would by default end the process.
    const ssize_t w = sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (w <= 0) return false;
    SentSinceTick += w;
    left -= size_t(w);
    // Steps over what was sent, across both parts. With a head of 10 bytes, a tail of 100 and 30
    // sent, the first pass uses up the head and the second moves the tail on by 20, leaving 80.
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

void TMyReadThread::WriteReply(const QueuedTail& tail) {
  const int32_t length = Send.Length() + static_cast<int32_t>(tail.Size);
  if (length < 1) return;
  if (!WriteAll(Send.data(), Send.Length(), tail.Data, tail.Size)) StopFlag = 1;
  if (TArxUser* u = CurrentUser()) u->SentBytes.fetch_add(length, std::memory_order_relaxed);
  Send.Clear();
}

bool TMyReadThread::SendQueued() {
  if (pending_.empty()) {
    // Nothing queued costs no hand-off: the count only changes in the UI thread.
    const TArxUser* user = CurrentUser();
    if (!user || user->QueuedCount.load(std::memory_order_acquire) == 0) return false;
    // One hand-off takes what is queued, up to a batch; each message is still encoded for
    // the user as it stood when it was taken.
    RunInUiThread([&] {
      TArxUser* u = CurrentUser();
      if (!u) return;
      const Recipient to{u->RoomNo.load(std::memory_order_relaxed) != 0, u->LobbyMediaOff != 0};
      size_t bytes = 0;
      // The size is tested before each pop, so the last message may pass the limit: after 255 KB,
      // one of 20 KB is still taken and the batch ends at 275 KB.
      while (pending_.size() < MaxBatch && bytes < MaxBatchBytes) {
        MessagePtr m = PopOutgoing(*u);
        if (!m) break;
        bytes += m->Data.size();
        pending_.push_back({std::move(m), to});
      }
    });
    if (pending_.empty()) return false;
  }
  // Moved into a local before the pop, which destroys the element in the deque.
  const Outgoing next = std::move(pending_.front());
  pending_.pop_front();
  const TransactionMessage& out = *next.Message;

  QueuedTail tail;
  EncodeQueued(out, next.To, Send, &tail);
  if (IsPageFrame(out.Command)) {
    if (TArxUser* u = CurrentUser()) u->SentBytes.fetch_add(out.LongValue, std::memory_order_relaxed);
    TickStart = Now();
  } else if (out.Command == MSG_USER_DIRECTORY) {
    LogLine("dbsize : " + std::to_string(out.ShortLen));
  }
  // The record, and with it the block the tail points into, lives until this returns.
  WriteReply(tail);
  return true;
}

void TMyReadThread::StatisticsTick() {
  if (TickDiff(Now(), TickStart) < 1001 || StopFlag != 0) return;
  try {
    RunInUiThread([this] {
      TServerState& st = server_.State();
      st.TotalRead += ReadSinceTick;
      st.TotalSent += SentSinceTick;
      // The loop thread waits during the hand-off, so its plain counters can be read and zeroed
      // here without a lock.
      ReadSinceTick = 0;
      SentSinceTick = 0;
      st.TotalBytes = st.TotalRead + st.TotalSent;
      server_.TrafficUpdated();
    });
  } catch (...) {
  }
  // Restarted even after a failed hand-off, so the retry comes a second later and not at every
  // turn.
  TickStart = Now();
  if (TArxUser* u = CurrentUser()) {
    u->SentBytes.store(0, std::memory_order_relaxed);
    u->ReadBytes.store(0, std::memory_order_relaxed);
  }
}

// Called from the connection's thread by ProcessStep and from the UI thread by ExecuteMessage, so
// RunInUiThread must also work when already in the UI thread.
void TMyReadThread::IdleCheck() {
  const uint32_t now = Now();
  TArxUser* u = CurrentUser();
  if (!u) {
    if (TickDiff(now, IdleReplyTick) > 5000) {
      Send.Clear();
      Send.Byte(MSG_KEEP_ALIVE);
      IdleReplyTick = now;
    }
    return;
  }
  // At exactly 5000 ms this is still a keep-alive; from 5001 the balance is checked, which stores
  // a new CheckTick and starts the interval again.
  if (TickDiff(now, u->CheckTick.load(std::memory_order_relaxed)) <= 5000) {
    Send.Clear();
    Send.Byte(MSG_KEEP_ALIVE);
    return;
  }
  RunInUiThread([&] { BalanceCheck(now); });
}

void TMyReadThread::EndConnection() {
  TServerState& st = server_.State();
  if (TArxUser* u = CurrentUser()) {
    try {
      server_.ConnectedUsers().Remove(QString::fromLatin1(u->UserID.c_str()));
    } catch (...) {
    }
    server_.AddLog(u->UserID + " last buffer :" + std::to_string(u->LastBuffer) + ":" +
                   std::to_string(u->SendQueue.size()));
    try {
      CallHook(Hooks.DeleteUser, CurrentUserRef);
    } catch (...) {
      server_.AddLog("delete user exception");
    }
  } else if (CurrentReseller) {
    // HandleResellerLogin refuses a record while this is set, so it must be cleared for the
    // reseller to log in again.
    CurrentReseller->LoggedIn = 0;
    server_.AddLog("Disconnect Reseller Logged Off : " + CurrentReseller->Key);
    CurrentReseller = nullptr;
  } else {
    server_.AddLog("Disconnect No Success user...");
  }
  // The user is read again because the hook was given the field itself and may have emptied it.
  if (TArxUser* u = CurrentUser()) {
    // SlotRefs to this user share the field, so clearing it detaches them before the record
    // returns to the pool, where HandleLogin may give it to someone else.
    CurrentUserRef->User = nullptr;
    ReleaseQueues(*u);
    u->Connection = nullptr;
    st.FreeUsers.push_back(u);
  }
}

}  // namespace zul
