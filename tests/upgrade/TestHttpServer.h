#pragma once
// A small HTTP/1.1 server for the upgrade tests: loopback only, on a port the system picks,
// in the test's own event loop. Each path answers with a fixed status and body; one may be
// sent without a content length (the connection's end marks the body's end) or in chunks.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include "UpgradeTestSupport.h"

namespace zul::upgrade_test {

class TestHttpServer : public QObject {
 public:
  struct Response {
    int Status = 200;
    QByteArray Body;
    bool ContentLength = true;
    bool Chunked = false;  // sent in chunks of 64 KB, without a content length
  };

  TestHttpServer() {
    // Sockets need the application object; a fixture builds its members before SetUp.
    EnsureApp();
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { Accept(); });
  }

  quint16 Port() const { return server_.serverPort(); }
  QString Url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path);
  }
  void Serve(const QString& path, Response r) { routes_[path] = std::move(r); }
  void Serve(const QString& path, const QByteArray& body) { routes_[path] = Response{200, body, true}; }
  void Remove(const QString& path) { routes_.remove(path); }
  int Requests(const QString& path) const { return requests_.value(path); }
  int TotalRequests() const {
    int n = 0;
    for (int v : requests_) n += v;
    return n;
  }

 private:
  void Accept() {
    while (QTcpSocket* s = server_.nextPendingConnection()) {
      s->setParent(this);
      QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { Read(s); });
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
  }

  void Read(QTcpSocket* s) {
    QByteArray& in = pending_[s];
    in += s->readAll();
    const qsizetype end = in.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> first = in.left(in.indexOf("\r\n")).split(' ');
    in.remove(0, end + 4);
    const QString path = first.size() >= 2 ? QString::fromLatin1(first[1]) : QString();
    ++requests_[path];
    const auto it = routes_.constFind(path);
    const Response r = it != routes_.constEnd() ? *it : Response{404, "not found", true};
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.Status) + " X\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    QByteArray body = r.Body;
    if (r.Chunked) {
      head += "Transfer-Encoding: chunked\r\n";
      body.clear();
      for (qsizetype at = 0; at < r.Body.size(); at += 65536) {
        const QByteArray part = r.Body.mid(at, 65536);
        body += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
      }
      body += "0\r\n\r\n";
    } else if (r.ContentLength) {
      head += "Content-Length: " + QByteArray::number(r.Body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    s->write(head + body);
    s->disconnectFromHost();
    pending_.remove(s);
  }

  QTcpServer server_;
  QHash<QString, Response> routes_;
  QHash<QString, int> requests_;
  QHash<QTcpSocket*, QByteArray> pending_;
};

}  // namespace zul::upgrade_test
