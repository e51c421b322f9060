/*
 * Runs a step in the thread of one QObject, either waiting for it or queueing it. Before
 * InstallUiThread, or once that object is destroyed, the calling thread runs the step itself.
 */
#include "engine/UiHandoff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <exception>

namespace zul {
namespace {
QObject* g_ui = nullptr;
}

void InstallUiThread() {
  if (g_ui) return;
  g_ui = new QObject(QCoreApplication::instance());
  QObject::connect(g_ui, &QObject::destroyed, [] { g_ui = nullptr; });
}

bool InUiThread() { return g_ui && QThread::currentThread() == g_ui->thread(); }

void RunInUiThread(const std::function<void()>& step) {
  // A blocking queued call into one's own thread would deadlock, so the UI thread runs the step
  // directly.
  if (!g_ui || InUiThread()) {
    step();
    return;
  }
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      g_ui,
      [&] {
        try {
          step();
        } catch (...) {
          // Carried back so that the waiting caller sees the exception, not Qt's event loop.
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

void PostToUiThread(std::function<void()> step) {
  if (!g_ui) {
    step();
    return;
  }
  QMetaObject::invokeMethod(g_ui, std::move(step), Qt::QueuedConnection);
}

}  // namespace zul
