#pragma once
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

#include "net/EpollDispatcher.h"

namespace zul::test {

inline net::EpollDispatcher* Dispatcher() {
  return qobject_cast<net::EpollDispatcher*>(QAbstractEventDispatcher::instance());
}

// Runs the loop (blocking waits, as the daemon does) until `done` or `ms` have passed; a
// guard timer bounds each wait.
inline bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
  QTimer guard;
  guard.start(20);
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Runs the loop for `ms` whatever happens.
inline void RunFor(int ms) {
  QElapsedTimer t;
  t.start();
  RunUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
}

}  // namespace zul::test
