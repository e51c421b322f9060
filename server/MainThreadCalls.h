#pragma once
// Calls handed to the main thread by other threads, run there in the order handed over.
// The calls travel through this object's own lock and the wake-up through an eventfd that
// the main thread's event loop watches, so nothing crosses threads inside Qt's event queue
// and a race checker sees every handoff.
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

namespace zul::server {

class MainThreadCalls : public QObject {
  Q_OBJECT
 public:
  // In the main thread.
  explicit MainThreadCalls(QObject* parent = nullptr);
  // Calls still waiting are dropped.
  ~MainThreadCalls() override;

  // Any thread.
  void Hand(std::function<void()> call);
  // Main thread: runs the calls handed over so far, as the wake-up would.
  void RunWaiting();

 private:
  int wakeFd_;
  QSocketNotifier* wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
  bool woken_ = false;
};

}  // namespace zul::server
