#include "app/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>

#include "app/ServerCore.h"

namespace zul::app {

ServiceNotifier::ServiceNotifier(ServerCore& core, QObject* parent) : QObject(parent), core_(core) {
  connect(&core.Listener(), &net::Listener::listening, this, &ServiceNotifier::CheckReady);
  connect(&core, &ServerCore::accountStoreOpened, this, &ServiceNotifier::CheckReady);
  uint64_t usec = 0;
  // Twice within the manager's interval, from the loop: a loop that hangs stops it.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    watchdog_.setInterval(static_cast<int>(std::max<uint64_t>(usec / 2000, 1)));
    connect(&watchdog_, &QTimer::timeout, this, [] { sd_notify(0, "WATCHDOG=1"); });
    pingWatchdog_ = true;
  }
  CheckReady();
}

void ServiceNotifier::CheckReady() {
  if (ready_ || !core_.Active() || !core_.StoreOpen()) return;
  ready_ = true;
  const QByteArray state = QStringLiteral("READY=1\nSTATUS=Listening on port %1").arg(core_.ListeningPort()).toUtf8();
  sd_notify(0, state.constData());
  // The manager watches only from READY on; a ping before it would tell it nothing.
  if (pingWatchdog_) watchdog_.start();
}

void ServiceNotifier::Stopping() {
  watchdog_.stop();
  sd_notify(0, "STOPPING=1");
}

}  // namespace zul::app
