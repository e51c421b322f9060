#include "server/PasswordChecks.h"

#include <algorithm>
#include <thread>

namespace zul::server {

namespace {

// Enough to keep a login burst moving; a core stays with the main thread.
unsigned WorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 4u);
}

}  // namespace

PasswordChecks::PasswordChecks(QObject* parent)
    : QObject(parent), tasks_([this](Task& task) { Check(task); }, WorkerCount()) {}

PasswordChecks::~PasswordChecks() { tasks_.Stop(); }

void PasswordChecks::Run(std::shared_ptr<accounts::LoginCheck> check, std::function<void()> done) {
  tasks_.Push({std::move(check), std::move(done), LatencyHistogram::Clock::now()});
}

void PasswordChecks::Check(Task& task) {
  task.Check->Run();
  Metrics().PasswordLatency.Since(task.Handed);
  results_.Hand(std::move(task.Done));
}

}  // namespace zul::server
