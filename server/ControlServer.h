#pragma once
// The control socket: a Unix stream socket in the data directory, for the server's own user
// (or root) only, served by the main loop without ever blocking it. Each request is one line
// (one JSON object); each answer is one line, or a stream of lines. Requests of one
// connection are handled one at a time, in order.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <set>
#include <string>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace zul::server {

class ControlServer;

class ControlClient : public QObject {
  Q_OBJECT
 public:
  ControlClient(ControlServer& server, int fd);
  ~ControlClient() override;

  // One answer line (a newline is added); `last`: the request is done, the next one may start.
  void Send(const std::string& line, bool last = true);
  // Ends the connection once what is queued has been written (a stream's end).
  void Finish();

 signals:
  // The connection ended; a stream stops writing to it.
  void closed();

 private:
  void Readable();
  void Writable();
  void Flush();
  void NextRequest();
  void Close();

  ControlServer& server_;
  int fd_;
  QSocketNotifier* read_;
  QSocketNotifier* write_;
  QTimer* stall_;
  std::string in_;
  std::string out_;
  bool busy_ = false;        // a request is being answered
  bool discarding_ = false;  // the rest of an overlong line
  bool peerDone_ = false;    // the client sends no more
  bool finishing_ = false;
  bool closed_ = false;
};

class ControlServer : public QObject {
  Q_OBJECT
 public:
  static constexpr int MaxClients = 16;
  static constexpr size_t MaxLine = 64 * 1024;
  // A client that takes nothing of its answers for this long is dropped.
  static constexpr int WriteTimeoutMs = 5000;
  // Answers queued past this for one client drop it too (a log stream it does not read).
  static constexpr size_t MaxQueued = 4 << 20;
  static constexpr const char* FileName = "control.sock";

  // `request(client, line)` handles one request line and answers through the client, now
  // or later; `log` takes the lines about refused peers.
  using Request = std::function<void(ControlClient& client, const std::string& line)>;
  ControlServer(Request request, std::function<void(const QString&)> log, QObject* parent = nullptr);
  // Closes every connection and removes the socket file.
  ~ControlServer() override;

  // Listens on `path`, replacing what is there (only a socket left by a killed server can
  // be: the data directory's lock is ours). The reason it cannot, empty when it listens.
  QString Listen(const QString& path);
  int ClientCount() const { return clients_; }

 private:
  friend class ControlClient;
  void Accept();
  void Handle(ControlClient& client, const std::string& line) { request_(client, line); }
  void Gone() { --clients_; }

  Request request_;
  std::function<void(const QString&)> log_;
  int fd_ = -1;
  std::string path_;
  QSocketNotifier* accept_ = nullptr;
  int clients_ = 0;
  std::set<uid_t> refused_;  // uids already logged
};

}  // namespace zul::server
