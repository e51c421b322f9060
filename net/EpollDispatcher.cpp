/*
 * Runs one thread's Qt event loop on a single epoll set. Each pass delivers posted events, waits,
 * hands the ready client entries to the attached taker, then activates socket notifiers and fires
 * due timers. Handlers may add or remove timers and notifiers or run a nested loop, so the code
 * works from copied ids and descriptors and looks each one up again before use. Other threads
 * reach the loop through wakeUp and interrupt, which share two atomic flags and an eventfd with
 * it.
 */
#include "net/EpollDispatcher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <string>

namespace zul::net {

namespace {

// The dispatcher's own entries carry their descriptor with the low bit set; a taker's
// entries carry its (aligned, so even) pointer.
uint64_t OwnTag(int fd) { return (static_cast<uint64_t>(fd) << 1) | 1u; }
// Descriptor 7 is tagged (7 << 1) | 1 = 15: odd, so the dispatcher's own, and 15 >> 1 gives 7
// back.
bool IsOwn(const epoll_event& e) { return (e.data.u64 & 1u) != 0; }
int OwnFd(const epoll_event& e) { return static_cast<int>(e.data.u64 >> 1); }

// A hang-up or an error counts as both readable and writable, so whichever notifier a descriptor
// has gets to run and meet the failure in its own read or write.
constexpr uint32_t ReadReady = EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP;
constexpr uint32_t WriteReady = EPOLLOUT | EPOLLHUP | EPOLLERR;

}  // namespace

EpollDispatcher::EpollDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent), owner_(QThread::currentThreadId()) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wakeOnly_ = epoll_create1(EPOLL_CLOEXEC);
  eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wakeOnly_ < 0 || eventFd_ < 0)
    throw std::runtime_error("event dispatcher: " + std::to_string(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = OwnTag(eventFd_);
  // The eventfd is in both sets, so a wake-up also ends a wait that leaves the sockets out.
  epoll_ctl(epoll_, EPOLL_CTL_ADD, eventFd_, &ev);
  epoll_ctl(wakeOnly_, EPOLL_CTL_ADD, eventFd_, &ev);
}

EpollDispatcher::~EpollDispatcher() {
  close(eventFd_);
  close(wakeOnly_);
  close(epoll_);
}

bool EpollDispatcher::AttachClients(Clients* clients) {
  if (clients_) return false;
  clients_ = clients;
  return true;
}

// A taker that was refused may call this too: the attached one stays.
void EpollDispatcher::DetachClients(Clients* clients) {
  if (clients_ == clients) clients_ = nullptr;
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
  emit awake();
  // Cleared before the posted events run: a post made by one of their handlers sets it again and
  // keeps the wait below from blocking.
  postedHere_ = false;
  QCoreApplication::sendPostedEvents();

  const bool withTimers = !(flags & QEventLoop::X11ExcludeTimers);
  const bool withSockets = !(flags & QEventLoop::ExcludeSocketNotifiers);
  // Zero only polls. It stays zero unless the caller allows waiting and nothing was posted or
  // interrupted meanwhile.
  int timeout = 0;
  if ((flags & QEventLoop::WaitForMoreEvents) && !interrupted_.load() && !postedHere_) {
    emit aboutToBlock();
    // What ran on aboutToBlock may have posted or interrupted.
    if (!interrupted_.load() && !postedHere_) timeout = WaitTimeout(withTimers, withSockets);
  }

  epoll_event events[MaxEventsPerWait];
  int n = epoll_wait(withSockets ? epoll_ : wakeOnly_, events, MaxEventsPerWait, timeout);
  if (n < 0) n = 0;  // EINTR: a signal; its handler's socket is ready on the next wait

  bool did = false;
  bool woken = false;
  // The taker's entries are copied out together; events keeps the full list for the notifier loop
  // further down.
  epoll_event ready[MaxEventsPerWait];
  int readyCount = 0;
  for (int i = 0; i < n; ++i) {
    if (!IsOwn(events[i]))
      ready[readyCount++] = events[i];
    else if (OwnFd(events[i]) == eventFd_)
      woken = true;
  }
  if (woken) {
    // Drained before the posted events are sent at the end of the pass: a post that found the
    // wake-up still marked as sent is delivered there.
    DrainWakeUps();
    did = true;
  }
  // First, before anything else runs: a handler could remove a taker's watcher.
  if (readyCount > 0 && clients_) {
    clients_->OnReadyPass(ready, readyCount);
    did = true;
  }
  for (int i = 0; i < n; ++i)
    if (IsOwn(events[i]) && OwnFd(events[i]) != eventFd_) did |= Activate(OwnFd(events[i]), events[i].events);
  if (withSockets && alwaysReady_ > 0) {
    // Activate can run handlers that change notifiers_, so the descriptors are collected first.
    std::vector<int> fds;
    for (const Notifiers& no : notifiers_)
      if (no.AlwaysReady) fds.push_back(no.Fd);
    for (int fd : fds) did |= Activate(fd, EPOLLIN | EPOLLOUT);
  }
  if (withTimers) did |= FireTimers();
  // A post from another thread is delivered in the wait it ended.
  if (woken) QCoreApplication::sendPostedEvents();
  interrupted_.store(false);
  return did;
}

// The wait in milliseconds: 0 polls, -1 waits until a descriptor is ready. Time left is rounded
// up, 2.3 ms to 3, as rounding down would end the wait before the timer is due and spin through
// empty passes.
int EpollDispatcher::WaitTimeout(bool withTimers, bool withSockets) const {
  if (withSockets && alwaysReady_ > 0) return 0;
  if (!withTimers) return -1;
  const Clock::time_point now = Clock::now();
  int64_t best = -1;
  for (const Timer& t : timers_) {
    if (t.Running) continue;  // not fired again inside its own handler
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.Due - now).count();
    const int64_t ms = std::max<int64_t>(0, left);
    if (best < 0 || ms < best) best = ms;
    if (best == 0) break;
  }
  // With no timer to wait for, best is still -1 and passes through min unchanged.
  return static_cast<int>(std::min<int64_t>(best, INT_MAX));
}

// Fires the timers that were due on entry, earliest first; equal times keep their order in
// timers_. One that a handler adds or that falls due meanwhile waits for the next pass, so timers
// cannot keep this loop going for ever.
bool EpollDispatcher::FireTimers() {
  const Clock::time_point now = Clock::now();
  struct DueTimer {
    Clock::time_point Due;
    int Id;
    uint64_t Serial;
  };
  std::vector<DueTimer> due;
  for (const Timer& t : timers_)
    if (!t.Running && t.Due <= now) due.push_back({t.Due, t.Id, t.Serial});
  if (due.empty()) return false;
  std::stable_sort(due.begin(), due.end(), [](const DueTimer& a, const DueTimer& b) { return a.Due < b.Due; });
  for (const DueTimer& d : due) {
    // An earlier handler may have killed it, or killed it and reused its id.
    Timer* t = FindTimer(d.Id);
    if (!t || t->Serial != d.Serial || t->Running) continue;
    // The next time counts from the last due time, so small delays do not add up; missed ones are
    // skipped. With an interval of 100 due at 1000, firing at 1030 gives 1100, while firing at
    // 1250 finds 1100 already past and gives 1350.
    t->Due += std::chrono::milliseconds(t->Interval);
    if (t->Due <= now) t->Due = now + std::chrono::milliseconds(t->Interval);
    t->Running = true;
    QObject* object = t->Object;
    QTimerEvent event(d.Id);
    QCoreApplication::sendEvent(object, &event);
    // The handler may have grown or shrunk timers_, so the pointer from before the call may
    // dangle.
    t = FindTimer(d.Id);
    if (t && t->Serial == d.Serial) t->Running = false;
  }
  return true;
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) {
  // The timer type is only kept for registeredTimers; every type is timed to the millisecond in
  // the same way.
  timers_.push_back({timerId, interval, timerType, object,
                     Clock::now() + std::chrono::milliseconds(interval), nextSerial_++});
}

bool EpollDispatcher::unregisterTimer(int timerId) {
  const auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.Id == timerId; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

bool EpollDispatcher::unregisterTimers(QObject* object) {
  return std::erase_if(timers_, [&](const Timer& t) { return t.Object == object; }) > 0;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject* object) const {
  QList<TimerInfo> list;
  for (const Timer& t : timers_)
    if (t.Object == object) list.append(TimerInfo(t.Id, static_cast<int>(t.Interval), t.Type));
  return list;
}

// -1 for an unknown id, 0 for a timer that is overdue.
int EpollDispatcher::remainingTime(int timerId) {
  const Timer* t = FindTimer(timerId);
  if (!t) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t->Due - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

EpollDispatcher::Timer* EpollDispatcher::FindTimer(int id) {
  for (Timer& t : timers_)
    if (t.Id == id) return &t;
  return nullptr;
}

// The pointer goes into the vector: it holds only until an entry is added or erased.
EpollDispatcher::Notifiers* EpollDispatcher::FindNotifiers(int fd) {
  for (Notifiers& n : notifiers_)
    if (n.Fd == fd) return &n;
  return nullptr;
}

namespace {

// Returns the slot by reference, so that callers can fill or empty it. The parameter is auto
// because Notifiers is private to the class and cannot be named here.
QSocketNotifier*& Slot(auto& n, QSocketNotifier::Type type) {
  switch (type) {
    case QSocketNotifier::Read:
      return n.Read;
    case QSocketNotifier::Write:
      return n.Write;
    case QSocketNotifier::Exception:
      break;
  }
  return n.Exception;
}

}  // namespace

// epoll holds one registration per descriptor in a set, so up to three notifiers of one descriptor
// share an entry and a combined mask.
void EpollDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
  const int fd = static_cast<int>(notifier->socket());
  Notifiers* n = FindNotifiers(fd);
  if (!n) {
    notifiers_.push_back({fd});
    n = &notifiers_.back();
  }
  Slot(*n, notifier->type()) = notifier;
  UpdateRegistration(*n);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
  Notifiers* n = FindNotifiers(static_cast<int>(notifier->socket()));
  if (!n) return;
  QSocketNotifier*& slot = Slot(*n, notifier->type());
  // Another notifier of the same type has taken the slot since; its registration must stay.
  if (slot != notifier) return;
  slot = nullptr;
  UpdateRegistration(*n);
}

// Brings epoll in line with the slots that are filled. With none left the entry is erased, so
// callers must not use n afterwards.
void EpollDispatcher::UpdateRegistration(Notifiers& n) {
  uint32_t mask = 0;
  if (n.Read) mask |= EPOLLIN;
  if (n.Write) mask |= EPOLLOUT;
  if (n.Exception) mask |= EPOLLPRI;
  if (mask == 0) {
    if (n.AlwaysReady)
      --alwaysReady_;
    else
      epoll_ctl(epoll_, EPOLL_CTL_DEL, n.Fd, nullptr);  // fails harmlessly on a closed descriptor
    notifiers_.erase(notifiers_.begin() + (&n - notifiers_.data()));
    return;
  }
  if (n.AlwaysReady) return;
  epoll_event ev{};
  ev.events = mask;
  ev.data.u64 = OwnTag(n.Fd);
  // Modify first, add when epoll does not know the descriptor. This needs no record of what is
  // registered, and also works when the descriptor was closed, which drops it from the set, and
  // its number came back.
  if (epoll_ctl(epoll_, EPOLL_CTL_MOD, n.Fd, &ev) == 0) return;
  if (errno == ENOENT && epoll_ctl(epoll_, EPOLL_CTL_ADD, n.Fd, &ev) == 0) return;
  // epoll takes no regular file: like poll(), such a descriptor is always ready.
  if (errno == EPERM) {
    n.AlwaysReady = true;
    ++alwaysReady_;
  }
}

// One entry may activate several notifiers: a bare EPOLLHUP runs the read one, then the write one
// if it is still there.
bool EpollDispatcher::Activate(int fd, uint32_t events) {
  bool did = false;
  if (events & ReadReady) did |= SendActivation(fd, QSocketNotifier::Read);
  if (events & WriteReady) did |= SendActivation(fd, QSocketNotifier::Write);
  if (events & EPOLLPRI) did |= SendActivation(fd, QSocketNotifier::Exception);
  return did;
}

bool EpollDispatcher::SendActivation(int fd, QSocketNotifier::Type type) {
  // Looked up again each time: an earlier activation may have disabled or deleted it.
  Notifiers* n = FindNotifiers(fd);
  if (!n) return false;
  QSocketNotifier* notifier = Slot(*n, type);
  if (!notifier) return false;
  QEvent event(QEvent::SockAct);
  QCoreApplication::sendEvent(notifier, &event);
  return true;
}

void EpollDispatcher::wakeUp() {
  // From this thread the loop is not blocked: it only must not block before looking again.
  if (QThread::currentThreadId() == owner_) {
    postedHere_ = true;
    return;
  }
  // Many wake-ups before the loop drains them cost one write: only the caller that turns the flag
  // from false to true writes.
  if (wakeUpSent_.exchange(true)) return;
  const uint64_t one = 1;
  [[maybe_unused]] const auto written = write(eventFd_, &one, sizeof one);
}

void EpollDispatcher::interrupt() {
  // Set before the wake-up, so the loop finds the flag once it is woken.
  interrupted_.store(true);
  EpollDispatcher::wakeUp();
}

void EpollDispatcher::DrainWakeUps() {
  uint64_t count = 0;
  // Read first, then clear the flag. The other way round, a wake-up in between could have its
  // write swallowed by this read and leave the flag set over an empty eventfd, and later wake-ups
  // would write nothing.
  [[maybe_unused]] const auto got = read(eventFd_, &count, sizeof count);
  wakeUpSent_.store(false);
}

}  // namespace zul::net
