/*
 * Passes socket readiness to watchers and runs their drains once per pass. Events come from the
 * dispatcher's own wait when it is an EpollDispatcher with no taker yet, otherwise from a private
 * epoll set behind a Qt notifier; both end in RunPass. Work scheduled inside a pass joins its end,
 * and work scheduled outside one is posted to the Qt loop. The same lists carry flow control: a
 * hold pairs a sender with a receiver that is behind, and lifting a sender's last hold schedules
 * its drain.
 */
#include "net/EventLoop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace zul::net {

// The dispatcher tells its own entries from ours by the low bit of their data.
static_assert(alignof(EventLoop::Watcher) >= 2);

EventLoop::EventLoop(QObject* parent) : QObject(parent) {
  auto* dispatcher = qobject_cast<EpollDispatcher*>(QAbstractEventDispatcher::instance(thread()));
  if (dispatcher && dispatcher->AttachClients(this)) {
    direct_ = dispatcher;
    epoll_ = dispatcher->EpollFd();
    return;
  }
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw std::runtime_error("epoll_create1 failed: " + std::to_string(errno));
  // An epoll descriptor is itself readable while a member is ready, so one notifier stands for the
  // whole set.
  notifier_ = std::make_unique<QSocketNotifier>(epoll_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &EventLoop::Dispatch);
}

EventLoop::~EventLoop() {
  if (direct_) direct_->DetachClients(this);
  if (!notifier_) return;  // the set was the dispatcher's
  // The notifier must go while its descriptor is still open.
  notifier_.reset();
  if (epoll_ >= 0) close(epoll_);
}

void EventLoop::Add(int fd, uint32_t events, Watcher* watcher) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = watcher;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
}

void EventLoop::Modify(int fd, uint32_t events, Watcher* watcher) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = watcher;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

namespace {

void Erase(std::vector<EventLoop::Watcher*>& list, EventLoop::Watcher* w) {
  list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

}  // namespace

// Takes the watcher out of every list, as it may be destroyed next. Its holds as a sender go
// before Relieve, which then frees only the senders it held back.
void EventLoop::Remove(int fd, Watcher* watcher) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  Erase(toDrain_, watcher);
  Erase(nextPass_, watcher);
  if (executing_ == watcher) executing_ = nullptr;
  holds_.erase(std::remove_if(holds_.begin(), holds_.end(),
                              [&](const Hold& h) { return h.Sender == watcher; }),
               holds_.end());
  Relieve(watcher);
  // The events of the running pass may still point to it; RunPass skips those listed here.
  if (dispatching_) removed_.push_back(watcher);
}

void EventLoop::HoldBackExecuting(Watcher* receiver) {
  Watcher* sender = executing_;
  // Outside an execution there is no sender to hold, and a watcher never holds back itself, which
  // would leave it waiting for its own drain.
  if (!sender || sender == receiver) return;
  for (const Hold& h : holds_)
    if (h.Sender == sender && h.Receiver == receiver) return;
  holds_.push_back({sender, receiver});
}

bool EventLoop::IsHeldBack(Watcher* sender) const {
  return std::any_of(holds_.begin(), holds_.end(), [&](const Hold& h) { return h.Sender == sender; });
}

// A sender held by receivers A and B stays held when A catches up and is scheduled only when B
// does too. Freed senders are gathered first, so that holds_ is complete before it is asked.
void EventLoop::Relieve(Watcher* receiver) {
  std::vector<Watcher*> freed;
  for (auto it = holds_.begin(); it != holds_.end();) {
    if (it->Receiver == receiver) {
      freed.push_back(it->Sender);
      it = holds_.erase(it);
    } else {
      ++it;
    }
  }
  for (Watcher* w : freed)
    if (!IsHeldBack(w)) ScheduleDrain(w);
}

void EventLoop::ScheduleDrain(Watcher* watcher) {
  if (std::find(toDrain_.begin(), toDrain_.end(), watcher) != toDrain_.end()) return;
  toDrain_.push_back(watcher);
  // A running pass drains the list at its end, and a posted drain takes whatever is added before
  // it runs.
  if (dispatching_ || drainPosted_) return;
  drainPosted_ = true;
  QMetaObject::invokeMethod(this, &EventLoop::DrainScheduled, Qt::QueuedConnection);
}

void EventLoop::DrainAfterOthers(Watcher* watcher) {
  // Taken out first, as ScheduleDrain would leave a listed watcher at its old place instead of the
  // end.
  Erase(toDrain_, watcher);
  ScheduleDrain(watcher);
}

void EventLoop::ScheduleNextPass(Watcher* watcher) {
  if (std::find(nextPass_.begin(), nextPass_.end(), watcher) == nextPass_.end())
    nextPass_.push_back(watcher);
  if (nextPassPosted_) return;
  nextPassPosted_ = true;
  QMetaObject::invokeMethod(this, &EventLoop::RunNextPass, Qt::QueuedConnection);
}

void EventLoop::RunNextPass() {
  nextPassPosted_ = false;
  // What they have read is to be executed: as if their sockets were readable.
  std::vector<epoll_event> due;
  due.reserve(nextPass_.size());
  for (Watcher* w : nextPass_) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = w;
    due.push_back(e);
  }
  // Emptied before the pass runs: a watcher that schedules itself again in it goes to a new pass,
  // behind other Qt events.
  nextPass_.clear();
  RunPass(due.data(), static_cast<int>(due.size()));
}

void EventLoop::Dispatch() {
  epoll_event events[MaxEventsPerPass];
  // Timeout 0, as the notifier has already said something is ready; a failed wait counts as no
  // events.
  const int n = epoll_wait(epoll_, events, MaxEventsPerPass, 0);
  RunPass(events, std::max(n, 0));
}

void EventLoop::RunPass(const epoll_event* events, int count) {
  dispatching_ = true;
  for (int i = 0; i < count; ++i) {
    auto* w = static_cast<Watcher*>(events[i].data.ptr);
    if (std::find(removed_.begin(), removed_.end(), w) != removed_.end()) continue;
    w->OnReady(events[i].events);
  }
  // Drains run while dispatching_ is still set, so what they schedule joins the loop without a
  // post, and watchers they remove are still recorded.
  DrainScheduled();
  dispatching_ = false;
  removed_.clear();
  emit passDone();
}

void EventLoop::DrainScheduled() {
  drainPosted_ = false;
  // A drain may queue for others (an ended connection's notices): they join this pass.
  while (!toDrain_.empty()) {
    Watcher* w = toDrain_.front();
    // Taken off before its drain, so the watcher can schedule itself again or be removed in it.
    toDrain_.erase(toDrain_.begin());
    w->OnDrain();
  }
  // Inside a pass RunPass emits this itself, once.
  if (!dispatching_) emit passDone();
}

}  // namespace zul::net
