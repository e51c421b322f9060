#pragma once
// Items run on worker threads in the order queued. The workers start as items come, up to
// a bound, and end once Stop has been asked and every item queued before it has run.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zul::server {

template <typename Item>
class WorkerQueue {
 public:
  using Runner = std::function<void(Item&)>;

  WorkerQueue(Runner run, size_t maxWorkers) : run_(std::move(run)), max_(maxWorkers) {}
  ~WorkerQueue() { Stop(); }
  WorkerQueue(const WorkerQueue&) = delete;
  WorkerQueue& operator=(const WorkerQueue&) = delete;

  // Queues `item` behind every earlier one (any thread but a worker's).
  void Push(Item item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(item));
      if (workers_.size() < max_) workers_.emplace_back([this] { Work(); });
    }
    ready_.notify_one();
  }
  // Takes out the items not started that `drop` names; returns how many.
  template <typename Pred>
  size_t EraseIf(Pred drop) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::erase_if(items_, drop));
  }
  // Runs what is queued, then ends the workers; from the thread that pushes (again: nothing).
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

 private:
  void Work() {
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !items_.empty(); });
        if (items_.empty()) return;  // stopping
        item = std::move(items_.front());
        items_.pop_front();
      }
      run_(item);
    }
  }

  const Runner run_;
  const size_t max_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> items_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zul::server
