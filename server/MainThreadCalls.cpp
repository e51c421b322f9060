#include "server/MainThreadCalls.h"

#include <QMetaObject>

namespace zul::server {

void MainThreadCalls::Hand(std::function<void()> call) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(call));
    wake = !wakeQueued_;
    wakeQueued_ = true;
  }
  if (wake) QMetaObject::invokeMethod(this, &MainThreadCalls::RunWaiting, Qt::QueuedConnection);
}

void MainThreadCalls::RunWaiting() {
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.swap(waiting_);
    wakeQueued_ = false;
  }
  for (auto& call : calls) call();
}

}  // namespace zul::server
