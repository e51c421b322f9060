#pragma once
// The listening socket and the client connections it has accepted: all served in the main
// thread's event loop, each given its turn every turn interval.
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "net/ConnectionHost.h"
#include "net/EventLoop.h"

namespace zul::net {

class Connection;

class Listener : public QTcpServer {
  Q_OBJECT
 public:
  static constexpr int DefaultTurnMs = 200;

  // `prepare` runs on each new connection before its first turn.
  using Prepare = std::function<void(Connection&)>;
  Listener(ConnectionHost& host, Prepare prepare, QObject* parent = nullptr);
  ~Listener() override;

  // Every interface (IPv4 and IPv6) unless an address is given.
  bool Open(quint16 port, const QHostAddress& address = QHostAddress::Any);
  // Stops listening and ends every client connection, running each one's clean-up.
  void Close();
  int ConnectionCount() const { return static_cast<int>(connections_.size()); }
  // How often every connection gets its idle turn.
  void SetTurnInterval(int ms);

 signals:
  void listening();

 protected:
  void incomingConnection(qintptr fd) override;

 private:
  void TurnAll();
  void Reap();

  ConnectionHost& host_;
  Prepare prepare_;
  EventLoop loop_;
  QTimer turns_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
  std::vector<Connection*> ended_;
};

}  // namespace zul::net
