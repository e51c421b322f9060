/*
 * Speaks to the server over a non-blocking TCP socket and hands its byte stream out as whole
 * messages. Fill appends what arrives to in_, and Next cuts messages off its front with
 * FrameLength; NextOf and Drain are built on Next, while WaitClosed calls Fill directly. Each wait
 * works against a deadline fixed at its start and runs pump_ between short polls. closed_ becomes
 * true when the stream ends, fails or can no longer be cut into messages.
 */
#include "zulclient/ClientConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace zul::client {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since a negative timeout would make poll wait without end. Less than a whole
// millisecond counts as 0.
int Remaining(Clock::time_point end) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return ms < 0 ? 0 : int(ms);
}

}  // namespace

Connection::~Connection() { Close(); }

bool Connection::Connect(const std::string& host, int port, std::function<void()> pump,
                         const std::string& from) {
  pump_ = std::move(pump);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  // Only a numeric IPv4 address is accepted; host names are not looked up.
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  const int one = 1;
  // Sends small messages at once instead of holding them back to be joined with later ones.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The local port stays 0, so the system picks a free one.
    if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      Close();
      return false;
    }
  }
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    return false;
  }
  // Set only after connecting, so connect itself blocks and the pump does not run during it.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
  closed_ = false;
  return true;
}

void Connection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Connection::Send(const Bytes& bytes, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < bytes.size()) {
    if (fd_ < 0) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the process.
    const ssize_t w = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w > 0) {
      done += size_t(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Remaining(end) == 0) return false;
    if (pump_) pump_();
    pollfd p{fd_, POLLOUT, 0};
    // With a pump the sleep is 1 ms so that it soon runs again; without one the whole remaining
    // time can be slept.
    poll(&p, 1, pump_ ? 1 : Remaining(end));
  }
  return true;
}

// Returns true after one successful read, which may hold part of a message or several. On a
// timeout it returns false and leaves closed_ false, which is how callers tell the two apart.
bool Connection::Fill(int timeoutMs) {
  if (fd_ < 0 || closed_) return false;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    uint8_t buf[65536];
    const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r > 0) {
      in_.insert(in_.end(), buf, buf + r);
      return true;
    }
    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      closed_ = true;
      return false;
    }
    if (Remaining(end) == 0) return false;
    if (pump_) pump_();
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, pump_ ? 1 : std::min(Remaining(end), 50));
  }
}

std::optional<Frame> Connection::Next(int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Buffered bytes are tried before the socket, so a message already received is returned even
    // with a timeout of 0.
    const long len = FrameLength(in_.data(), in_.size());
    if (len > 0) {
      Frame f;
      f.Code = in_[0];
      f.Body.assign(in_.begin() + 1, in_.begin() + len);
      in_.erase(in_.begin(), in_.begin() + len);
      return f;
    }
    if (len < 0) {  // a stream we cannot follow any further
      closed_ = true;
      return std::nullopt;
    }
    if (!Fill(Remaining(end)) && (closed_ || Remaining(end) == 0)) return std::nullopt;
  }
}

// Messages with other codes are dropped, not kept for a later call. One deadline covers them all.
std::optional<Frame> Connection::NextOf(uint8_t code, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (auto f = Next(Remaining(end))) {
    if (f->Code == code) return f;
  }
  return std::nullopt;
}

void Connection::Drain(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Remaining(end) > 0 && Next(Remaining(end))) {
  }
}

bool Connection::WaitClosed(int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!closed_ && Remaining(end) > 0) {
    // Whatever was buffered or still arrives is thrown away here, so take needed messages first.
    in_.clear();
    Fill(Remaining(end));
  }
  return closed_;
}

}  // namespace zul::client
