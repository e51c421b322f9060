#pragma once
// The listening socket. Accepts in the main thread and gives each client its own connection
// thread, which it keeps until the thread has ended.
#include <QTcpServer>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zul::net {

class Connection;

class Listener : public QTcpServer {
  Q_OBJECT
 public:
  // Creates and wires the connection for a new client socket; the listener resumes it.
  using MakeConnection = std::function<std::unique_ptr<Connection>(int fd, std::string peer)>;

  explicit Listener(MakeConnection makeConnection, QObject* parent = nullptr);
  ~Listener() override;

  bool Open(quint16 port);
  // Stops listening and ends every client connection. While it waits it keeps serving the
  // connections' hand-offs, so their clean-up runs and nothing deadlocks.
  void Close();
  int ConnectionCount() const { return static_cast<int>(connections_.size()); }

 signals:
  void listening();

 protected:
  void incomingConnection(qintptr fd) override;

 private:
  MakeConnection makeConnection_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
};

}  // namespace zul::net
