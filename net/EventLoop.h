#pragma once
// Readiness of every client socket, in the main thread: one epoll set, so sockets, timers and
// windows share one thread and nothing waits on another. Under the daemon's EpollDispatcher
// the sockets sit in the dispatcher's own set; under any other dispatcher in a set of their
// own, whose descriptor a QSocketNotifier watches. Main thread only.
#include <sys/epoll.h>

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/EpollDispatcher.h"

class QSocketNotifier;

namespace zul::net {

class EventLoop : public QObject, private EpollDispatcher::Clients {
  Q_OBJECT
 public:
  // What is told when its descriptor is ready.
  class Watcher {
   public:
    virtual ~Watcher() = default;
    virtual void OnReady(uint32_t events) = 0;
    // Takes what was queued for it and writes it (the drain pass, see ScheduleDrain).
    virtual void OnDrain() = 0;
  };

  explicit EventLoop(QObject* parent = nullptr);
  ~EventLoop() override;

  // `events` are epoll's (EPOLLIN, EPOLLOUT); level-triggered.
  void Add(int fd, uint32_t events, Watcher* watcher);
  void Modify(int fd, uint32_t events, Watcher* watcher);
  void Remove(int fd, Watcher* watcher);

  // The watcher's OnDrain runs once the events being handled are done, or soon when nothing
  // is being handled: a message queued for a receiver leaves within the same wake-up.
  void ScheduleDrain(Watcher* watcher);
  // The same, behind every drain scheduled so far in this pass.
  void DrainAfterOthers(Watcher* watcher);
  // The watcher's OnReady(EPOLLIN) runs again after this pass, once Qt's loop has had its
  // turn (and so every other socket its pass): for what it has read but not yet executed.
  void ScheduleNextPass(Watcher* watcher);

  // Flow control. A receiver that is over its backlog limit while it still takes bytes
  // holds back the senders that queue for it, until it has caught up: the relay's memory
  // stays bounded and nothing is dropped for being fast. Nobody else is held back, and a
  // receiver that takes nothing holds nobody: the write limit lets it go instead.
  //
  // The connection whose commands are being executed, so that what it queues is known to
  // come from it.
  void SetExecuting(Watcher* sender) { executing_ = sender; }
  Watcher* Executing() const { return executing_; }
  // The sender being executed is held back by `receiver` (a no-op outside execution).
  void HoldBackExecuting(Watcher* receiver);
  bool IsHeldBack(Watcher* sender) const;
  // `receiver` has caught up: every sender it alone held is drained (and so resumed).
  void Relieve(Watcher* receiver);

  // How many ready descriptors one pass takes before Qt's loop gets its turn again.
  static constexpr int MaxEventsPerPass = 256;

 signals:
  // After each pass, once its drains are done: the owner ends what has stopped.
  void passDone();

 private:
  void Dispatch();
  // One wake-up's ready sockets: each told unless removed meanwhile, then the drains.
  void RunPass(const epoll_event* events, int count);
  void OnReadyPass(const epoll_event* events, int count) override { RunPass(events, count); }
  void DrainScheduled();
  void RunNextPass();

  int epoll_ = -1;
  QPointer<EpollDispatcher> direct_;           // whose set epoll_ is, when not our own
  std::unique_ptr<QSocketNotifier> notifier_;  // on our own set
  std::vector<Watcher*> toDrain_;
  std::vector<Watcher*> nextPass_;
  struct Hold {
    Watcher* Sender;
    Watcher* Receiver;
  };
  std::vector<Hold> holds_;
  Watcher* executing_ = nullptr;
  std::vector<Watcher*> removed_;  // gone during the current pass: their events are skipped
  bool dispatching_ = false;
  bool drainPosted_ = false;
  bool nextPassPosted_ = false;
};

}  // namespace zul::net
