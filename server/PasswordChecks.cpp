#include "server/PasswordChecks.h"

#include <algorithm>

namespace zul::server {

namespace {

// Enough to keep a login burst moving; a core stays with the main thread.
unsigned WorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 4u);
}

}  // namespace

PasswordChecks::PasswordChecks(QObject* parent) : QObject(parent) {}

PasswordChecks::~PasswordChecks() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void PasswordChecks::Run(std::shared_ptr<accounts::LoginCheck> check, std::function<void()> done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back({std::move(check), std::move(done), LatencyHistogram::Clock::now()});
    // Started on first use, so a server nobody logs in to runs no workers.
    if (workers_.size() < WorkerCount())
      workers_.emplace_back([this] { Work(); });
  }
  ready_.notify_one();
}

void PasswordChecks::Work() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task.Check->Run();
    Metrics().PasswordLatency.Since(task.Handed);
    results_.Hand(std::move(task.Done));
  }
}

}  // namespace zul::server
