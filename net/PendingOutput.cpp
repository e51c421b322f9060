#include "net/PendingOutput.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace zul::net {

namespace {

constexpr int MaxParts = 16;

ssize_t SendVector(int fd, iovec* parts, int count) {
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = static_cast<size_t>(count);
  for (;;) {
    const ssize_t w = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w >= 0) return w;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

}  // namespace

ssize_t SendParts(int fd, const uint8_t* head, size_t headSize, const uint8_t* tail,
                  size_t tailSize) {
  iovec parts[2] = {{const_cast<uint8_t*>(head), headSize}, {const_cast<uint8_t*>(tail), tailSize}};
  const int first = headSize > 0 ? 0 : 1;
  const int count = tailSize > 0 ? 2 - first : 1 - first;
  if (count <= 0) return 0;
  return SendVector(fd, parts + first, count);
}

void PendingOutput::Append(const uint8_t* head, size_t headSize, const uint8_t* tail,
                           size_t tailSize, protocol::MessagePtr keep) {
  if (headSize > 0) {
    Segment s;
    s.Own.assign(head, head + headSize);
    s.Data = s.Own.data();
    s.Left = headSize;
    segments_.push_back(std::move(s));
  }
  if (tailSize > 0) {
    Segment s;
    s.Data = tail;
    s.Left = tailSize;
    s.Keep = std::move(keep);
    segments_.push_back(std::move(s));
  }
  size_ += headSize + tailSize;
}

ssize_t PendingOutput::WriteTo(int fd) {
  ssize_t total = 0;
  while (!segments_.empty()) {
    iovec parts[MaxParts];
    int count = 0;
    for (auto it = segments_.begin(); it != segments_.end() && count < MaxParts; ++it, ++count)
      parts[count] = {const_cast<uint8_t*>(it->Data), it->Left};
    const ssize_t w = SendVector(fd, parts, count);
    if (w < 0) return -1;
    if (w == 0) break;
    total += w;
    size_ -= static_cast<size_t>(w);
    for (size_t done = static_cast<size_t>(w); done > 0;) {
      Segment& s = segments_.front();
      const size_t k = done < s.Left ? done : s.Left;
      s.Data += k;
      s.Left -= k;
      done -= k;
      if (s.Left == 0) segments_.pop_front();
    }
  }
  return total;
}

void PendingOutput::Clear() {
  segments_.clear();
  size_ = 0;
}

}  // namespace zul::net
