#pragma once
// The listening socket and the client connections it has accepted: all served in the main
// thread's event loop, each given its turn every turn interval.
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "state/ConnectionHost.h"
#include "net/EventLoop.h"
#include "net/HeapTrim.h"

namespace zul::net {

class Connection;

class Listener : public QTcpServer {
  Q_OBJECT
 public:
  static constexpr int DefaultTurnMs = 200;
  // How often a connection that has not logged in gets its turn, at the most.
  static constexpr int BeforeLoginTurnMs = 1000;
  // The longest a pass of turns holds the loop before it serves the sockets again.
  static constexpr int TurnSliceUs = 250;

  // `prepare` runs on each new connection before its first turn.
  using Prepare = std::function<void(Connection&)>;
  // Asked with the peer's address before a connection is made; false closes the socket.
  using Admit = std::function<bool(const std::string& peer)>;
  // Out of descriptors (or buffers): accepting pauses this long, the listening socket not
  // watched at all meanwhile, then tries again.
  static constexpr int AcceptPauseMs = 100;
  // Accepted in one go before the other events get their turn.
  static constexpr int MaxAcceptsPerPass = 64;
  static constexpr uint32_t AcceptLogMs = 60 * 1000;

  Listener(state::ConnectionHost& host, Prepare prepare, QObject* parent = nullptr);
  ~Listener() override;

  // Every interface (IPv4 and IPv6) unless an address is given.
  bool Open(quint16 port, const QHostAddress& address = QHostAddress::Any);
  // Stops listening and ends every client connection, running each one's clean-up.
  void Close();
  int ConnectionCount() const { return static_cast<int>(connections_.size()); }
  // How often every connection gets its idle turn.
  void SetTurnInterval(int ms);
  void SetAdmit(Admit admit) { admit_ = std::move(admit); }
  // Where the listener's own lines go (the host's log when unset). Called while the process
  // may have no descriptor to spare, so it should not need one.
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // The connections by state, and what they have yet to write.
  struct Figures {
    int BeforeLogin = 0;
    int LoggedIn = 0;
    int Suspended = 0;  // counted here alone, logged in or not
    int64_t Backlog = 0;
  };
  Figures CountConnections() const;
  // Accepts that failed for want of descriptors since the listener was made.
  int FailedAccepts() const { return failedAccepts_; }

 signals:
  void listening();

 protected:
  void incomingConnection(qintptr fd) override;

 private:
  void TurnAll();
  void TurnSlice();
  // Of the passes, every how many also turn the connections before login.
  uint32_t BeforeLoginEvery() const;
  void Reap();
  void WatchListening(bool on);
  void AcceptPending();
  void AcceptFailed(int error);

  state::ConnectionHost& host_;
  Prepare prepare_;
  Admit admit_;
  std::function<void(const std::string&)> log_;
  // Accepting is done here, not by QTcpServer: its loop around accept never stops for want
  // of descriptors, and the listening socket, still readable, would be polled without end.
  std::unique_ptr<QSocketNotifier> acceptReady_;
  QTimer acceptPause_;
  int failedAccepts_ = 0;
  int unloggedFailures_ = 0;  // failed accepts not yet named in a log line
  bool failureLogged_ = false;
  uint32_t lastFailureLog_ = 0;
  EventLoop loop_;
  QTimer turns_;
  QTimer slice_;          // the rest of a pass of turns
  size_t turnAt_ = 0;     // the next connection of the pass
  bool turning_ = false;  // a pass is under way
  uint32_t pass_ = 0;     // passes completed
  // In the order they came: a turn walks them as an array, which ten thousand need.
  std::vector<std::unique_ptr<Connection>> connections_;
  HeapTrim trim_;
  std::vector<Connection*> ended_;
};

}  // namespace zul::net
