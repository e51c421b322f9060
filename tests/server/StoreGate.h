#pragma once
// Holds the store thread, as a database that stops answering would, until released (at the
// latest when the gate goes).
#include <QSemaphore>
#include <memory>

#include "server/AccountStoreThread.h"

namespace zul::test {

class StoreGate {
 public:
  explicit StoreGate(server::AccountStoreThread& store) {
    store.Post([held = held_](server::AccountStores&) { held->acquire(); });
  }
  ~StoreGate() { Release(); }
  void Release() {
    if (!released_) held_->release();
    released_ = true;
  }

 private:
  std::shared_ptr<QSemaphore> held_ = std::make_shared<QSemaphore>(0);
  bool released_ = false;
};

}  // namespace zul::test
