// The write path: direct replies, queued messages in batches, and what the socket has not taken.
#include "net/Connection.h"

#include "common/Tick.h"
#include "protocol/Codes.h"
#include "state/OnlineUser.h"
#include "state/Outbox.h"

namespace zul::net {

using namespace zul::protocol;
using state::OnlineUser;

namespace {

// Before a login the replies are a few bytes each: a connection that has not logged in holds
// no more than its ring and its socket, however much it asks without reading.
constexpr size_t MaxPendingBeforeLogin = 64 * 1024;
// What one drain hands a receiver's socket at most: about what its send buffer takes.
constexpr size_t MaxBatchBytes = 256 * 1024;
// Direct replies gathered while executing are written once they reach this, well under what
// a connection before login may have pending.
constexpr size_t MaxGatheredBytes = 16 * 1024;

}  // namespace

void Connection::WriteReply(const QueuedTail& tail, MessagePtr keep) {
  const size_t head = static_cast<size_t>(Reply.Length());
  const size_t length = head + tail.Size;
  if (length < 1 || Closed()) {
    Reply.Clear();
    return;
  }
  if (OnlineUser* u = User())
    u->SentBytes += static_cast<int32_t>(length);
  CarryKeepAlives();
  if (!pending_.Empty() || gathering_) {
    pending_.Append(Reply.data(), head, tail.Data, tail.Size, std::move(keep));
    if (gathering_) {
      if (pending_.Size() >= MaxGatheredBytes) WriteGathered();
    } else if (!watchingWrite_) {
      WritePending();  // carried keep-alives in front of it
    }
  } else {
    const ssize_t w = SendParts(fd_, Reply.data(), head, tail.Data, tail.Size);
    if (w < 0) {
      BeginClosing();
      Reply.Clear();
      return;
    }
    Took(w);
    const size_t done = static_cast<size_t>(w);
    if (done < length) {
      // The rest waits for the socket; later messages wait behind it.
      if (done < head)
        pending_.Append(Reply.data() + done, head - done, tail.Data, tail.Size, std::move(keep));
      else
        pending_.Append(nullptr, 0, tail.Data + (done - head), length - done, std::move(keep));
      WatchWritable(true);
    }
  }
  Reply.Clear();
  LimitPending();
}

void Connection::Took(ssize_t written) {
  // A write the socket took nothing of is no progress: the write limit counts on.
  if (written <= 0) return;
  sentSinceTick_ += written;
  lastProgress_ = TickNow();
}

void Connection::DropUnsent(uint8_t code) { pending_.DropUnstarted(code); }

void Connection::CarryKeepAlives() {
  if (carriedKeepAlives_ == 0) return;
  static const auto keepAlives = [] {
    std::array<uint8_t, MaxCarriedKeepAlives> bytes;
    bytes.fill(MSG_KEEP_ALIVE);
    return bytes;
  }();
  if (OnlineUser* u = User()) u->SentBytes += carriedKeepAlives_;
  pending_.Append(keepAlives.data(), carriedKeepAlives_, nullptr, 0, {});
  carriedKeepAlives_ = 0;
}

void Connection::WriteCarriedKeepAlives() {
  if (carriedKeepAlives_ == 0 || Closed()) return;
  CarryKeepAlives();
  if (!watchingWrite_ && !gathering_) WritePending();
}

void Connection::WriteGathered() {
  // Pending bytes the socket refused are written when it is writable, not here.
  if (!Closed() && !watchingWrite_ && !pending_.Empty()) WritePending();
}

bool Connection::WritePending() {
  const ssize_t w = pending_.WriteTo(fd_);
  if (w < 0) {
    BeginClosing();
    pending_.Clear();
    return false;
  }
  Took(w);
  if (!pending_.Empty()) {
    WatchWritable(true);
    LimitPending();
    return false;
  }
  return true;
}

void Connection::LimitPending() {
  // Pending bytes past the queue cap are a client that does not read what it asks for.
  if (!Session::LoggedIn) {
    if (pending_.Size() > MaxPendingBeforeLogin) BeginClosing();
    return;
  }
  if (pending_.Size() > size_t(Limits().QueuedBytesPerConnection)) EndForBacklog();
}

void Connection::SendQueued() {
  while (Running() && SendQueuedBatch(PendingOutput::MaxParts)) {
  }
  if (congesting_) CheckCongestion();
}

bool Connection::SendQueuedBatch(size_t most) {
  // A suspended command's reply comes before anything queued.
  if (Closed() || Suspended() || !pending_.Empty()) return false;
  OnlineUser* u = User();
  if (!u || u->QueuedCount == 0) return false;
  CarryKeepAlives();
  size_t taken = 0;
  // A relayed message is two pieces; a batch stays about what the socket's buffer takes, so
  // what a receiver that falls behind holds past its queues stays one batch.
  while (taken < most && u->QueuedCount > 0 && pending_.Parts() + 2 <= PendingOutput::MaxParts &&
         pending_.Size() < MaxBatchBytes) {
    MessagePtr m = state::PopOutgoing(*u);
    if (!m) break;
    ++taken;
    // Encoded for the user as it stands when the message is taken.
    QueuedTail tail;
    Reply.Clear();
    if (host_.EncodeQueued(*this, *m, Reply, &tail)) tickStart_ = TickNow();
    const size_t head = static_cast<size_t>(Reply.Length());
    if (head + tail.Size > 0) {
      u->SentBytes += static_cast<int32_t>(head + tail.Size);
      const uint8_t code = m->Command;
      pending_.Append(Reply.data(), head, tail.Data, tail.Size, std::move(m), code);
    }
    Reply.Clear();
  }
  if (pending_.Empty()) return taken > 0;  // nothing taken produced bytes
  // Everything taken goes to the kernel in one call.
  return WritePending() && taken > 0;
}

void Connection::Flush() {
  const ssize_t w = pending_.WriteTo(fd_);
  if (w < 0) {
    BeginClosing();
    return;
  }
  Took(w);
  if (pending_.Empty()) {
    WatchWritable(false);
    SendQueued();
  }
  if (congesting_) CheckCongestion();
}

void Connection::WatchWritable(bool on) {
  if (on == watchingWrite_) return;
  watchingWrite_ = on;
  UpdateInterest();
}

}  // namespace zul::net
