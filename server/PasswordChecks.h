#pragma once
// Password checks off the main thread: each runs on a worker, and its continuation comes
// back to the main thread, so a burst of logins never stalls the rooms. The workers are
// plain threads: they hold no descriptors, and they live as long as this object.
#include <QObject>
#include <functional>
#include <memory>

#include "accounts/LoginCheck.h"
#include "server/MainThreadCalls.h"
#include "server/Metrics.h"
#include "server/WorkerQueue.h"

namespace zul::server {

class PasswordChecks : public QObject {
  Q_OBJECT
 public:
  explicit PasswordChecks(QObject* parent = nullptr);
  // Ends the workers once the checks queued have run; their continuations are dropped.
  ~PasswordChecks() override;

  // Runs check->Run() on a worker, then `done` in the main thread.
  void Run(std::shared_ptr<accounts::LoginCheck> check, std::function<void()> done);

 private:
  struct Task {
    std::shared_ptr<accounts::LoginCheck> Check;
    std::function<void()> Done;
    LatencyHistogram::Clock::time_point Handed;
  };
  void Check(Task& task);  // on a worker

  MainThreadCalls results_;  // declared first: the workers end before it goes
  // Started on first use, so a server nobody logs in to runs no workers.
  WorkerQueue<Task> tasks_;
};

}  // namespace zul::server
