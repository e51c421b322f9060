/*
 * Queues what a socket has not taken and sends it later in the same order. Append stores a message
 * as one or two segments: the head copied into heads_, the tail by pointer beside the record that
 * holds it. WriteTo gathers segments from first_ on, and Consume steps past what was taken, then
 * lets Clear or Compact recover the space. Between calls size_ equals the sum of the pending
 * segments' Left.
 */
#include "net/PendingOutput.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace zul::net {

static_assert(PendingOutput::MaxParts <= IOV_MAX);

namespace {

ssize_t SendVector(int fd, iovec* parts, size_t count) {
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = count;
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which by
    // default ends the process.
    const ssize_t w = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w >= 0) return w;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

// Only the main thread writes sockets; 16 KB is too much for every call's stack frame.
iovec g_parts[PendingOutput::MaxParts];

}  // namespace

ssize_t SendParts(int fd, const uint8_t* head, size_t headSize, const uint8_t* tail,
                  size_t tailSize) {
  iovec parts[2] = {{const_cast<uint8_t*>(head), headSize}, {const_cast<uint8_t*>(tail), tailSize}};
  // Empty pieces are left out: sizes 0 and 50 give first 1 and count 1, while 0 and 0 return 0
  // without a call.
  const int first = headSize > 0 ? 0 : 1;
  const int count = tailSize > 0 ? 2 - first : 1 - first;
  if (count <= 0) return 0;
  return SendVector(fd, parts + first, static_cast<size_t>(count));
}

void PendingOutput::Append(const uint8_t* head, size_t headSize, const uint8_t* tail,
                           size_t tailSize, protocol::MessagePtr keep, int code) {
  const size_t start = segments_.size();
  if (headSize > 0) {
    Segment s;
    // An offset, not a pointer, because heads_ may reallocate as it grows.
    s.Offset = heads_.size();
    s.Left = headSize;
    heads_.insert(heads_.end(), head, head + headSize);
    segments_.push_back(std::move(s));
  }
  if (tailSize > 0) {
    Segment s;
    s.Data = tail;
    s.Left = tailSize;
    s.Keep = std::move(keep);
    segments_.push_back(std::move(s));
  }
  if (segments_.size() > start) {
    segments_[start].Starts = true;
    segments_[start].Code = static_cast<int16_t>(code);
  }
  size_ += headSize + tailSize;
}

size_t PendingOutput::DropUnstarted(uint8_t code) {
  size_t dropped = 0;
  size_t to = first_;
  for (size_t i = first_; i < segments_.size();) {
    size_t end = i + 1;
    while (end < segments_.size() && !segments_[end].Starts) ++end;
    // With two messages of the code, the first half sent, only the second goes; a tail whose head
    // is already written has Starts false and stays.
    const bool drop = Unstarted(i) && segments_[i].Code == code;
    for (; i < end; ++i) {
      if (drop) {
        dropped += segments_[i].Left;
        continue;
      }
      if (to != i) segments_[to] = std::move(segments_[i]);
      ++to;
    }
  }
  if (dropped == 0) return 0;
  segments_.erase(segments_.begin() + static_cast<ptrdiff_t>(to), segments_.end());
  size_ -= dropped;
  if (Empty()) Clear();
  return dropped;
}

ssize_t PendingOutput::WriteTo(int fd) {
  ssize_t total = 0;
  while (!Empty()) {
    size_t count = 0;
    for (size_t i = first_; i < segments_.size() && count < MaxParts; ++i, ++count) {
      const Segment& s = segments_[i];
      const uint8_t* at = s.Data ? s.Data : heads_.data() + s.Offset;
      // Built afresh each round, since Consume may move or free what these pointers refer to.
      g_parts[count] = {const_cast<uint8_t*>(at), s.Left};
    }
    const ssize_t w = SendVector(fd, g_parts, count);
    if (w < 0) return -1;
    if (w == 0) break;
    total += w;
    Consume(static_cast<size_t>(w));
  }
  return total;
}

void PendingOutput::Consume(size_t done) {
  size_ -= done;
  while (done > 0) {
    Segment& s = segments_[first_];
    // With pieces of 10 and 20 bytes, done 15 finishes the first and leaves 15 of the second, with
    // firstTouched_ true.
    const size_t k = done < s.Left ? done : s.Left;
    if (!s.Data)
      s.Offset += k;
    else
      s.Data += k;
    s.Left -= k;
    done -= k;
    firstTouched_ = s.Left > 0;
    if (s.Left == 0) {
      // Released here because the written segment itself may stay in the vector until Compact
      // erases it.
      s.Keep.reset();
      ++first_;
    }
  }
  if (Empty())
    Clear();
  else
    Compact();
}

void PendingOutput::Compact() {
  // A receiver that is always a little behind never empties: what it has taken goes anyway.
  if (first_ >= 256 && first_ * 2 >= segments_.size()) {
    segments_.erase(segments_.begin(), segments_.begin() + static_cast<ptrdiff_t>(first_));
    first_ = 0;
  }
  // Heads are copied in order, so everything before the first one still pending is done
  // with (written, or dropped with its message).
  size_t done = heads_.size();
  for (size_t i = first_; i < segments_.size(); ++i)
    if (!segments_[i].Data) {
      done = segments_[i].Offset;
      break;
    }
  // Erasing only when at least half goes means no more bytes are moved than dropped: 64 KB done
  // out of 128 KB qualifies, out of 200 KB it does not.
  if (done >= 64 * 1024 && done * 2 >= heads_.size()) {
    heads_.erase(heads_.begin(), heads_.begin() + static_cast<ptrdiff_t>(done));
    for (size_t i = first_; i < segments_.size(); ++i)
      if (!segments_[i].Data) segments_[i].Offset -= done;
  }
}

void PendingOutput::Clear() {
  segments_.clear();
  heads_.clear();
  first_ = 0;
  firstTouched_ = false;
  size_ = 0;
}

void PendingOutput::ReleaseMemory() {
  // Asked at every turn of every connection: most hold nothing.
  if (!Empty() || (segments_.capacity() == 0 && heads_.capacity() == 0)) return;
  Clear();
  // Clear keeps the vectors' capacity; swapping with an empty one gives it up.
  std::vector<Segment>().swap(segments_);
  Bytes().swap(heads_);
}

size_t PendingOutput::HeldBytes() const {
  return segments_.capacity() * sizeof(Segment) + heads_.capacity();
}

}  // namespace zul::net
