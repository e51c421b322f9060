#include "net/Listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/Tick.h"
#include "net/Connection.h"

namespace zul::net {
namespace {

std::string PeerOf(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  else if (addr.ss_family == AF_INET6) {
    const in6_addr& a6 = reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr;
    // A dual-stack listener sees IPv4 clients as ::ffff:a.b.c.d; show them as a.b.c.d.
    if (IN6_IS_ADDR_V4MAPPED(&a6))
      inet_ntop(AF_INET, a6.s6_addr + 12, text, sizeof text);
    else
      inet_ntop(AF_INET6, &a6, text, sizeof text);
  }
  return text;
}

}  // namespace

Listener::Listener(state::ConnectionHost& host, Prepare prepare, QObject* parent)
    : QTcpServer(parent), host_(host), prepare_(std::move(prepare)) {
  // A burst of connects waits in the kernel's queue, not in the clients' retries.
  setListenBacklogSize(SOMAXCONN);
  turns_.setInterval(DefaultTurnMs);
  connect(&turns_, &QTimer::timeout, this, &Listener::TurnAll);
  turns_.start();
  slice_.setSingleShot(true);
  slice_.setInterval(0);
  connect(&slice_, &QTimer::timeout, this, &Listener::TurnSlice);
  connect(&loop_, &EventLoop::passDone, this, &Listener::Reap);
  acceptPause_.setSingleShot(true);
  acceptPause_.setInterval(AcceptPauseMs);
  connect(&acceptPause_, &QTimer::timeout, this, [this] { WatchListening(true); });
}

void Listener::WatchListening(bool on) {
  if (acceptReady_) acceptReady_->setEnabled(on);
}

void Listener::AcceptPending() {
  const int listening = static_cast<int>(socketDescriptor());
  for (int i = 0; i < MaxAcceptsPerPass; ++i) {
    const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      incomingConnection(fd);
      continue;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    // The client went away before it was taken, or a signal came: the next one may be fine.
    if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
    AcceptFailed(error);
    return;
  }
}

void Listener::AcceptFailed(int error) {
  ++failedAccepts_;
  ++unloggedFailures_;
  // Not watched until the pause is over: the socket stays readable while nothing can be taken.
  WatchListening(false);
  acceptPause_.start();
  const uint32_t now = TickNow();
  if (failureLogged_ && TickDiff(now, lastFailureLog_) < AcceptLogMs) return;
  failureLogged_ = true;
  lastFailureLog_ = now;
  const bool resources = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
  const char* why = resources ? "out of descriptors or buffers" : "accept failed";
  const std::string line = std::string("Listener ") + why + ": " + std::to_string(unloggedFailures_) +
            " connections not accepted since the last such line; accepting again every " +
            std::to_string(AcceptPauseMs) + " ms";
  if (log_) log_(line);
  else host_.Log(line);
  unloggedFailures_ = 0;
}

Listener::~Listener() { Close(); }

void Listener::SetTurnInterval(int ms) { turns_.setInterval(ms); }

uint32_t Listener::BeforeLoginEvery() const {
  return static_cast<uint32_t>(std::max(1, BeforeLoginTurnMs / std::max(1, turns_.interval())));
}

Listener::Figures Listener::CountConnections() const {
  Figures f;
  for (const auto& connection : connections_) {
    if (connection->Closed()) continue;
    if (connection->Suspended())
      ++f.Suspended;
    else if (connection->state::Session::LoggedIn)
      ++f.LoggedIn;
    else
      ++f.BeforeLogin;
    f.Backlog += static_cast<int64_t>(connection->Backlog());
  }
  return f;
}

bool Listener::Open(quint16 port, const QHostAddress& address) {
  if (isListening()) return true;
  if (!listen(address, port)) return false;
  pauseAccepting();  // QTcpServer's own accepting stays off; AcceptPending takes them
  const int fd = static_cast<int>(socketDescriptor());
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  acceptReady_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(acceptReady_.get(), &QSocketNotifier::activated, this, &Listener::AcceptPending);
  WatchListening(true);
  emit listening();
  return true;
}

void Listener::incomingConnection(qintptr fd) {
  std::string peer = PeerOf(static_cast<int>(fd));
  if (admit_ && !admit_(peer)) {
    ::close(static_cast<int>(fd));
    return;
  }
  std::unique_ptr<Connection> connection;
  try {
    connection = std::make_unique<Connection>(
        static_cast<int>(fd), std::move(peer), host_, loop_,
        [this](Connection* done) { ended_.push_back(done); });
    if (prepare_) prepare_(*connection);
  } catch (...) {
    // Out of memory or descriptors: the client is turned away below.
    connection.reset();
  }
  if (!connection) {
    ::close(static_cast<int>(fd));
    return;
  }
  Connection* raw = connection.get();
  connections_.push_back(std::move(connection));
  raw->Start();
  Reap();
}

void Listener::TurnAll() {
  if (turning_) return;  // the last pass has not come round yet: this one is skipped
  turning_ = true;
  turnAt_ = 0;
  TurnSlice();
}

void Listener::TurnSlice() {
  // Ten thousand keep-alives can fall due in one pass: after TurnSliceUs the loop serves the
  // sockets, then the pass goes on where it stopped.
  const auto start = std::chrono::steady_clock::now();
  const uint32_t now = TickNow();
  // Before login a connection only waits for its keep-alive, due every 5 s: a turn a second
  // is enough, and ten thousand of them then cost a fifth of the passes.
  const bool beforeLoginToo = pass_ % BeforeLoginEvery() == 0;
  for (int k = 1; turnAt_ < connections_.size(); ++k) {
    Connection& c = *connections_[turnAt_++];
    if (beforeLoginToo || c.state::Session::LoggedIn) c.Turn(now);
    if (k % 4 == 0 && std::chrono::steady_clock::now() - start > std::chrono::microseconds(TurnSliceUs)) {
      slice_.start();
      return;
    }
  }
  turning_ = false;
  ++pass_;
  Reap();
  trim_.Turn();
}

void Listener::Reap() {
  // Ended connections go once nothing is handling them any more; every ended one is closed.
  // A turn pass walks the array by index: they wait for its end.
  if (ended_.empty() || turning_) return;
  trim_.Ended(ended_.size());
  ended_.clear();
  std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->Closed(); });
}

void Listener::Close() {
  acceptPause_.stop();
  acceptReady_.reset();
  slice_.stop();
  turning_ = false;
  if (isListening()) close();
  // Each clean-up runs here, in order; nothing waits on anything.
  for (auto& connection : connections_) connection->Close();
  ended_.clear();
  connections_.clear();
}

}  // namespace zul::net
