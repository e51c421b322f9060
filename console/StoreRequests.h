#pragma once
// A window's answers from the store operations: each runs in the main thread only while the
// window still exists, and the window knows how many are still to come.
#include <QObject>
#include <QPointer>
#include <utility>

namespace zul::console {

class StoreRequests {
 public:
  // `window` owns this object.
  explicit StoreRequests(QObject* window) : window_(window) {}
  StoreRequests(const StoreRequests&) = delete;
  StoreRequests& operator=(const StoreRequests&) = delete;

  // `answer` wrapped: counted until it runs, dropped once the window is gone.
  template <class Answer>
  auto Guard(Answer answer) {
    ++pending_;
    return [this, window = QPointer<QObject>(window_), answer = std::move(answer)](auto&&... args) mutable {
      if (!window) return;
      --pending_;
      answer(std::forward<decltype(args)>(args)...);
    };
  }

  // Requests sent and not answered yet.
  bool Busy() const { return pending_ > 0; }

 private:
  QObject* window_;
  int pending_ = 0;
};

}  // namespace zul::console
