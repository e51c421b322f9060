#pragma once
// The listening socket. Accepts in the UI thread and gives each client its own connection
// thread, which it keeps until the thread has ended.
#include <QTcpServer>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zul {

class TMyReadThread;

class TLoginServer : public QTcpServer {
  Q_OBJECT
 public:
  // Creates and wires the connection for a new client socket (the form's
  // LoginServerGetThread); the listener resumes it.
  using GetThread = std::function<std::unique_ptr<TMyReadThread>(int fd, std::string peer)>;

  explicit TLoginServer(GetThread getThread, QObject* parent = nullptr);
  ~TLoginServer() override;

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
  GetThread getThread_;
  std::map<TMyReadThread*, std::unique_ptr<TMyReadThread>> connections_;
};

}  // namespace zul
