#pragma once
// Password checks off the main thread: each runs on a worker, and its continuation comes
// back to the main thread, so a burst of logins never stalls the rooms. The workers are
// plain threads: they hold no descriptors, and they live as long as this object.
#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "accounts/LoginCheck.h"
#include "server/MainThreadCalls.h"
#include "server/Metrics.h"

namespace zul::server {

class PasswordChecks : public QObject {
  Q_OBJECT
 public:
  explicit PasswordChecks(QObject* parent = nullptr);
  // Ends the workers after the checks under way; their continuations are dropped.
  ~PasswordChecks() override;

  // Runs check->Run() on a worker, then `done` in the main thread.
  void Run(std::shared_ptr<accounts::LoginCheck> check, std::function<void()> done);

 private:
  struct Task {
    std::shared_ptr<accounts::LoginCheck> Check;
    std::function<void()> Done;
    LatencyHistogram::Clock::time_point Handed;
  };
  void Work();

  MainThreadCalls results_;  // declared first: the workers end before it goes
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zul::server
