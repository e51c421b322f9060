#pragma once
// Tells systemd (Type=notify) how the headless server is doing: READY=1 once it listens with
// its store open, WATCHDOG=1 from the loop while the unit has WatchdogSec=, STOPPING=1 at stop.
// Without NOTIFY_SOCKET every call does nothing. Main thread only.
#include <QObject>
#include <QTimer>

namespace zul::app {

class ServerCore;

class ServiceNotifier : public QObject {
  Q_OBJECT
 public:
  explicit ServiceNotifier(ServerCore& core, QObject* parent = nullptr);

  void Stopping();
  bool Ready() const { return ready_; }

 private:
  void CheckReady();

  ServerCore& core_;
  bool ready_ = false;
  QTimer watchdog_;
  bool pingWatchdog_ = false;  // the manager set a watchdog interval
};

}  // namespace zul::app
