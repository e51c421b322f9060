#include "net/UiHandoff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <deque>
#include <exception>
#include <condition_variable>
#include <mutex>

namespace zul::net {
namespace {

QObject* g_ui = nullptr;

// Steps wait in a queue of our own, guarded by a plain mutex; the main thread's event loop is
// only told that there is something to run. Race checkers can follow every hand-over.
std::mutex g_mutex;
std::deque<std::function<void()>> g_steps;

void RunPending() {
  for (;;) {
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_steps.empty()) return;
      step = std::move(g_steps.front());
      g_steps.pop_front();
    }
    step();
  }
}

void Enqueue(std::function<void()> step) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    wake = g_steps.empty();
    g_steps.push_back(std::move(step));
  }
  if (wake) QMetaObject::invokeMethod(g_ui, &RunPending, Qt::QueuedConnection);
}

}  // namespace

void InstallUiThread() {
  if (g_ui) return;
  g_ui = new QObject(QCoreApplication::instance());
  QObject::connect(g_ui, &QObject::destroyed, [] { g_ui = nullptr; });
}

bool InUiThread() { return g_ui && QThread::currentThread() == g_ui->thread(); }

void RunInUiThread(const std::function<void()>& step) {
  if (!g_ui || InUiThread()) {
    step();
    return;
  }
  // The caller's own wait, on its stack: no allocation per hand-off beyond the queue's.
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr failure;
  } wait;
  Enqueue([&] {
    try {
      step();
    } catch (...) {
      wait.failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(wait.m);
    wait.done = true;
    wait.cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(wait.m);
  wait.cv.wait(lock, [&] { return wait.done; });
  if (wait.failure) std::rethrow_exception(wait.failure);
}

void PostToUiThread(std::function<void()> step) {
  if (!g_ui) {
    step();
    return;
  }
  Enqueue(std::move(step));
}

}  // namespace zul::net
