#pragma once
// Calls handed to the main thread by other threads, run there in the order handed over.
// The calls travel through this object's own lock, so what a worker wrote before handing a
// call over is visible to the call (and to a race checker) without relying on Qt's event
// queue; one queued wake-up takes every call waiting.
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace zul::server {

class MainThreadCalls : public QObject {
  Q_OBJECT
 public:
  explicit MainThreadCalls(QObject* parent = nullptr) : QObject(parent) {}

  // Any thread. Calls still waiting when this object is destroyed are dropped.
  void Hand(std::function<void()> call);

 private:
  void RunWaiting();

  std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
  bool wakeQueued_ = false;
};

}  // namespace zul::server
