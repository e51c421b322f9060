#pragma once
// A window's requests to the account store: each runs on the store thread, in order with
// every other request, and its answer comes back in the main thread, only while the window
// still exists. Nothing waits, so a database that stops answering holds up only the answers.
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <stdexcept>
#include <memory>
#include <type_traits>
#include <utility>

#include "server/AccountStoreThread.h"

namespace zul::console {

class StoreRequests {
 public:
  // `window` owns this object.
  StoreRequests(server::AccountStoreThread& store, QObject* window) : store_(store), window_(window) {}
  StoreRequests(const StoreRequests&) = delete;
  StoreRequests& operator=(const StoreRequests&) = delete;

  // `ask(AccountStores&)` runs on the store thread and must touch nothing of the window:
  // give it copies. `answer(result, error)`, or `answer(error)` when `ask` returns nothing,
  // runs in the main thread; `error` is what `ask` threw.
  template <class Ask, class Answer>
  void Send(Ask ask, Answer answer) {
    using Result = std::invoke_result_t<Ask&, server::AccountStores&>;
    ++pending_;
    QPointer<QObject> window(window_);
    if constexpr (std::is_void_v<Result>) {
      store_.Post(std::move(ask), [this, window, answer = std::move(answer)](std::exception_ptr error) mutable {
        if (!window) return;
        --pending_;
        answer(error);
      });
    } else {
      auto result = std::make_shared<Result>();
      store_.Post([ask = std::move(ask), result](server::AccountStores& s) mutable { *result = ask(s); },
                  [this, window, result, answer = std::move(answer)](std::exception_ptr error) mutable {
                    if (!window) return;
                    --pending_;
                    answer(std::move(*result), error);
                  });
    }
  }

  // Requests sent and not answered yet.
  bool Busy() const { return pending_ > 0; }
  server::AccountStoreThread& Store() { return store_; }

 private:
  server::AccountStoreThread& store_;
  QObject* window_;
  int pending_ = 0;
};

}  // namespace zul::console
