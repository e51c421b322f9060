#include "net/Listener.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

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

Listener::Listener(MakeConnection makeConnection, QObject* parent)
    : QTcpServer(parent), makeConnection_(std::move(makeConnection)) {}

Listener::~Listener() { Close(); }

bool Listener::Open(quint16 port) {
  if (isListening()) return true;
  if (!listen(QHostAddress::Any, port)) return false;
  emit listening();
  return true;
}

void Listener::incomingConnection(qintptr fd) {
  std::unique_ptr<Connection> connection;
  try {
    connection = makeConnection_(static_cast<int>(fd), PeerOf(static_cast<int>(fd)));
  } catch (...) {
    // Out of memory or descriptors: the client is turned away below.
  }
  if (!connection) {
    ::close(static_cast<int>(fd));
    return;
  }
  Connection* raw = connection.get();
  connections_.emplace(raw, std::move(connection));
  raw->Resume([this](Connection* done) { connections_.erase(done); });
}

void Listener::Close() {
  if (isListening()) close();
  for (auto& [raw, connection] : connections_) raw->Terminate();
  while (!connections_.empty()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!connections_.empty()) QThread::msleep(1);
  }
}

}  // namespace zul::net
