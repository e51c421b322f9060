/*
 * Listens on a Unix socket and carries request lines and answers between local clients and the
 * handler the server was given. Accept admits peers running as the server's own user or as root,
 * and each one becomes a ControlClient driven by socket notifiers. The client gathers input in in_
 * and hands over one line at a time; busy_ holds the next line back until an answer marked as last
 * clears it. Answers queue in out_ until the socket takes them. A send can close the client, so
 * code that runs after one has to allow for closed_.
 */
#include "server/ControlServer.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zul::server {

namespace {

// What a refused client is told before the socket closes; never waited for.
void TellAndClose(int fd, const char* line) {
  [[maybe_unused]] ssize_t n = ::send(fd, line, std::strlen(line), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

}  // namespace

// Takes over the descriptor and becomes a child of the server, which deletes it if it is still
// there at shutdown.
ControlClient::ControlClient(ControlServer& server, int fd)
    : QObject(&server), server_(server), fd_(fd) {
  read_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  write_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
  // A socket with room to write is ready nearly all the time, so this notifier is on only while
  // output waits; otherwise it would fire without end.
  write_->setEnabled(false);
  stall_ = new QTimer(this);
  stall_->setSingleShot(true);
  stall_->setInterval(ControlServer::WriteTimeoutMs);
  connect(read_, &QSocketNotifier::activated, this, &ControlClient::Readable);
  connect(write_, &QSocketNotifier::activated, this, &ControlClient::Writable);
  connect(stall_, &QTimer::timeout, this, &ControlClient::Close);
}

ControlClient::~ControlClient() {
  // After Close the number may already belong to another descriptor, so it must not be closed
  // twice.
  if (!closed_) ::close(fd_);
}

void ControlClient::Readable() {
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      in_.append(chunk, static_cast<size_t>(n));
      // A client that keeps sending while its request runs waits in its socket.
      if (in_.size() > 2 * ControlServer::MaxLine) break;
      continue;
    }
    // End of input and a real read error are treated alike: no more is read, but whole lines
    // already in in_ are still carried out.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      peerDone_ = true;
      read_->setEnabled(false);
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  NextRequest();
}

void ControlClient::NextRequest() {
  while (!busy_ && !closed_) {
    const size_t end = in_.find('\n');
    if (end == std::string::npos) {
      // An unfinished line over the limit is thrown away to bound memory and is answered once.
      // discarding_ then swallows its later pieces until its line break arrives.
      if (in_.size() > ControlServer::MaxLine) {
        in_.clear();
        if (!discarding_) {
          discarding_ = true;
          Send(R"({"ok":false,"error":"request line longer than 65536 bytes"})");
        }
      }
      // A last piece without a line break is never run as a request.
      if (peerDone_) Finish();
      read_->setEnabled(!peerDone_);
      return;
    }
    std::string line = in_.substr(0, end);
    in_.erase(0, end + 1);
    // This line break ends the over-long line, so what stands before it is only its tail; the next
    // line is normal again.
    if (discarding_) {
      discarding_ = false;
      continue;
    }
    if (line.size() > ControlServer::MaxLine) {
      Send(R"({"ok":false,"error":"request line longer than 65536 bytes"})");
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines get no answer, so a client must not wait for one.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // Set before the call, because the handler may answer inside it and Send clears the flag only
    // if it is set. In that case the loop goes straight on to the next line.
    busy_ = true;
    QPointer<ControlClient> self(this);
    server_.Handle(*this, line);
    if (!self) return;
  }
  // Reading stops while more than two full lines' worth waits in in_, and goes on once requests
  // have used it up.
  if (!closed_) read_->setEnabled(!peerDone_ && in_.size() <= 2 * ControlServer::MaxLine);
}

void ControlClient::Send(const std::string& line, bool last) {
  if (closed_) return;
  out_ += line;
  out_ += '\n';
  // Bounds the memory held for a client that asks or follows but does not read.
  if (out_.size() > ControlServer::MaxQueued) {
    Close();
    return;
  }
  Flush();
  // The errors that NextRequest sends itself come while no request runs, so they do not queue
  // another call. If Flush closed the client, the queued call finds closed_ and does nothing.
  if (last && busy_) {
    busy_ = false;
    // After the current step: the handler that answered may still be on the stack.
    QMetaObject::invokeMethod(this, &ControlClient::NextRequest, Qt::QueuedConnection);
  }
}

// With output still waiting, the close is left to Flush, so the last answer is not cut off.
void ControlClient::Finish() {
  finishing_ = true;
  if (out_.empty()) Close();
}

void ControlClient::Writable() { Flush(); }

void ControlClient::Flush() {
  bool progress = false;
  while (!out_.empty()) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.erase(0, static_cast<size_t>(n));
      progress = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Any other error ends the connection. MSG_NOSIGNAL turns writing to a departed peer into an
    // error here instead of a signal that would end the process.
    Close();
    return;
  }
  if (out_.empty()) {
    write_->setEnabled(false);
    stall_->stop();
    if (finishing_) Close();
    return;
  }
  write_->setEnabled(true);
  // Restarted only when bytes went out, so it limits the time without progress, not the time for a
  // whole answer.
  if (progress || !stall_->isActive()) stall_->start();
}

void ControlClient::Close() {
  if (closed_) return;
  // Set before the rest, so a nested call returns at once. The object is deleted later because
  // Send, Flush or a handler may still be on the stack.
  closed_ = true;
  read_->setEnabled(false);
  write_->setEnabled(false);
  stall_->stop();
  ::close(fd_);
  server_.Gone();
  emit closed();
  deleteLater();
}

ControlServer::ControlServer(Request request, std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), request_(std::move(request)), log_(std::move(log)) {}

ControlServer::~ControlServer() {
  // Deleted here and not by QObject's own destructor, which runs after this class's members are
  // gone while the clients hold a reference to it.
  for (ControlClient* c : findChildren<ControlClient*>(Qt::FindDirectChildrenOnly)) delete c;
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

// Returns empty text on success, otherwise the reason.
QString ControlServer::Listen(const QString& path) {
  const QByteArray file = path.toLocal8Bit();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A path of exactly that size is refused too, since it leaves no room for the closing zero byte.
  if (static_cast<size_t>(file.size()) >= sizeof a.sun_path)
    return QStringLiteral("the control socket's path is too long: ") + path;
  std::memcpy(a.sun_path, file.constData(), static_cast<size_t>(file.size()));
  struct stat st {};
  // lstat looks at the entry itself, so a link to a socket counts as not a socket and is left
  // alone.
  if (::lstat(file.constData(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return QStringLiteral("%1 is there and is not a socket").arg(path);
    ::unlink(file.constData());  // left by a server that was killed
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return QStringLiteral("cannot make the control socket: ") + QString::fromLocal8Bit(std::strerror(errno));
  // Nobody can connect before listen, so the mode is already limited to the owner when the first
  // client gets in.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::chmod(file.constData(), 0600) != 0 ||
      ::listen(fd, MaxClients) != 0) {
    // Read first, because close and unlink may change errno.
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    ::unlink(file.constData());
    return QStringLiteral("cannot listen on %1: %2").arg(path, reason);
  }
  // Set only after everything worked, so the destructor does not unlink a path this server failed
  // to take.
  fd_ = fd;
  path_ = file.toStdString();
  accept_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(accept_, &QSocketNotifier::activated, this, &ControlServer::Accept);
  return {};
}

void ControlServer::Accept() {
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
      // Out of descriptors: the waiting client stays queued; try again shortly, not at once.
      accept_->setEnabled(false);
      QTimer::singleShot(100, this, [this] { accept_->setEnabled(true); });
      return;
    }
    if (fd < 0) return;  // nothing more waits
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
        (peer.uid != ::getuid() && peer.uid != 0)) {
      // Logged once per uid, so repeated attempts do not fill the log.
      if (refused_.insert(peer.uid).second && log_)
        log_(QStringLiteral("Control connection refused: uid %1 is not the server's").arg(peer.uid));
      TellAndClose(fd, "{\"ok\":false,\"error\":\"refused: not the server's user\"}\n");
      continue;
    }
    if (clients_ >= MaxClients) {
      TellAndClose(fd, "{\"ok\":false,\"error\":\"too many control connections\"}\n");
      continue;
    }
    ++clients_;
    // No pointer is kept: the parent link owns it, and Close deletes it.
    new ControlClient(*this, fd);
  }
}

}  // namespace zul::server
