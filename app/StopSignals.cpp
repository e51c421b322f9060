/*
 * Turns signals into ordinary events of the Qt loop, since Qt calls are not allowed inside a
 * signal handler. SIGHUP leads to `reload` and leaves the loop running, while SIGINT or SIGTERM
 * quits it.
 */
#include "app/StopSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  const char c = static_cast<char>(signal);
  [[maybe_unused]] ssize_t r = write(g_signalPipe[1], &c, 1);
}

}  // namespace

// The handler only writes the signal's number to a socket pair; the event loop reads it.
void InstallStopSignals(QCoreApplication& app, std::function<void()> reload) {
  // The pair comes before the handlers, which would otherwise write to descriptor -1. If it fails,
  // the signals keep their current action.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, reload] {
    char c;
    if (read(g_signalPipe[0], &c, 1) != 1) return;
    if (c == SIGHUP) {
      if (reload) reload();
      return;
    }
    app.quit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // A write to a closed connection then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}
