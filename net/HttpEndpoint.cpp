#include "net/HttpEndpoint.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace zul::net {

// A QObject so that it can go with deleteLater: it may be dropped from its own timer.
struct HttpEndpoint::Client : QObject {
  QTcpSocket* Socket = nullptr;
  QTimer Deadline;
  QByteArray Head;
  bool Answered = false;
};

HttpEndpoint::HttpEndpoint(Handler handler, int timeoutMs, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), timeoutMs_(timeoutMs), server_(new QTcpServer(this)) {
  connect(server_, &QTcpServer::newConnection, this, &HttpEndpoint::Accept);
}

HttpEndpoint::~HttpEndpoint() {
  for (Client* c : clients_) {
    c->Socket->disconnect(this);
    c->Socket->abort();
    delete c;
  }
}

bool HttpEndpoint::Listen(const QHostAddress& address, quint16 port) {
  return server_->listen(address, port);
}

QString HttpEndpoint::ErrorString() const { return server_->errorString(); }

quint16 HttpEndpoint::Port() const { return server_->serverPort(); }

QByteArray HttpEndpoint::StatusLine(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 400: return "400 Bad Request";
    case 404: return "404 Not Found";
    case 405: return "405 Method Not Allowed";
    case 431: return "431 Request Header Fields Too Large";
    case 503: return "503 Service Unavailable";
    default: return QByteArray::number(status);
  }
}

void HttpEndpoint::Accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    if (Clients() >= MaxClients) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto* client = new Client;
    Client& c = *client;
    c.Socket = socket;
    socket->setParent(client);
    // Qt reads no more than the largest head we take, plus the line that shows it is too long.
    socket->setReadBufferSize(MaxRequestBytes + 1);
    c.Deadline.setSingleShot(true);
    connect(&c.Deadline, &QTimer::timeout, this, [this, &c] { Drop(c); });
    c.Deadline.start(timeoutMs_);
    connect(socket, &QTcpSocket::readyRead, this, [this, &c] { Read(c); });
    // Also once the answer has been written and the connection closed.
    connect(socket, &QTcpSocket::disconnected, this, [this, &c] { Drop(c); });
    clients_.push_back(client);
    Read(c);
  }
}

void HttpEndpoint::Read(Client& c) {
  if (c.Answered) {
    c.Socket->readAll();  // the rest of a request we have answered is not looked at
    return;
  }
  c.Head += c.Socket->read(MaxRequestBytes + 1 - c.Head.size());
  const qsizetype end = c.Head.indexOf("\r\n\r\n");
  if (end < 0) {
    if (c.Head.size() > MaxRequestBytes) Answer(c, {431, "text/plain; charset=utf-8", "request too large\n"});
    return;
  }
  const QByteArray requestLine = c.Head.left(c.Head.indexOf("\r\n"));
  const QList<QByteArray> parts = requestLine.split(' ');
  if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) {
    Answer(c, {400, "text/plain; charset=utf-8", "bad request\n"});
    return;
  }
  if (parts[0] != "GET") {
    Answer(c, {405, "text/plain; charset=utf-8", "only GET\n"});
    return;
  }
  QByteArray path = parts[1];
  if (const qsizetype q = path.indexOf('?'); q >= 0) path.truncate(q);
  Answer(c, handler_(path));
}

void HttpEndpoint::Answer(Client& c, const Response& r) {
  c.Answered = true;
  QByteArray out = "HTTP/1.1 " + StatusLine(r.Status) + "\r\nContent-Type: " + r.ContentType +
                   "\r\nContent-Length: " + QByteArray::number(r.Body.size()) +
                   "\r\nConnection: close\r\n";
  if (r.Status == 405) out += "Allow: GET\r\n";
  out += "\r\n" + r.Body;
  c.Socket->write(out);
  // Closes once written; the deadline still holds for a client that does not read it.
  c.Socket->disconnectFromHost();
}

void HttpEndpoint::Drop(Client& c) {
  auto it = std::find(clients_.begin(), clients_.end(), &c);
  if (it == clients_.end()) return;
  clients_.erase(it);
  c.Deadline.stop();
  c.Socket->disconnect(this);
  c.Socket->abort();
  // Later: this may run inside the socket's or the timer's own signal.
  c.deleteLater();
}

}  // namespace zul::net
