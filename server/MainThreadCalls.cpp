/*
 * Hand queues a call under the mutex and writes the eventfd only if no wake-up is pending; the
 * notifier then triggers RunWaiting, which takes the whole queue and runs it.
 */
#include "server/MainThreadCalls.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>
#include <stdexcept>

namespace zul::server {

MainThreadCalls::MainThreadCalls(QObject* parent)
    : QObject(parent), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
  wake_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
  connect(wake_, &QSocketNotifier::activated, this, &MainThreadCalls::RunWaiting);
}

MainThreadCalls::~MainThreadCalls() {
  // The notifier goes first, so it never watches a closed descriptor.
  delete wake_;
  ::close(wakeFd_);
}

void MainThreadCalls::Hand(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.push_back(std::move(call));
  if (woken_) return;
  woken_ = true;
  const uint64_t one = 1;
  // Cannot fail short of a counter overflow, which one pending wake-up never reaches.
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void MainThreadCalls::RunWaiting() {
  uint64_t count;
  // Read before woken_ is cleared; afterwards it could swallow a newer wake-up.
  [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.swap(waiting_);
    woken_ = false;
  }
  // Outside the lock, so a call may itself use Hand without deadlock.
  for (auto& call : calls) call();
}

}  // namespace zul::server
