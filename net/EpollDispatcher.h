#pragma once
// The headless daemon's main-thread event dispatcher: timers, socket notifiers, posted events
// and the client sockets all wait in one epoll_wait, with an eventfd for wake-ups. A client
// socket's readiness reaches its EventLoop from the same wait, with no poll() around it and
// no nested epoll set. Qt's own dispatcher stays on every other thread.
#include <sys/epoll.h>

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace zul::net {

class EpollDispatcher : public QAbstractEventDispatcher {
  Q_OBJECT
 public:
  // Takes the ready entries whose data is its own (a pointer, so never odd): every such
  // entry of one wake-up in one call.
  class Clients {
   public:
    virtual ~Clients() = default;
    virtual void OnReadyPass(const epoll_event* events, int count) = 0;
  };

  explicit EpollDispatcher(QObject* parent = nullptr);
  ~EpollDispatcher() override;

  // One taker at a time; false when another has the set already.
  bool AttachClients(Clients* clients);
  void DetachClients(Clients* clients);
  // Where the attached taker adds its descriptors, with an even data.ptr.
  int EpollFd() const { return epoll_; }

  bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

  void registerSocketNotifier(QSocketNotifier* notifier) override;
  void unregisterSocketNotifier(QSocketNotifier* notifier) override;

  void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
  bool unregisterTimer(int timerId) override;
  bool unregisterTimers(QObject* object) override;
  QList<TimerInfo> registeredTimers(QObject* object) const override;
  int remainingTime(int timerId) override;

  void wakeUp() override;
  void interrupt() override;

  static constexpr int MaxEventsPerWait = 256;

 private:
  using Clock = std::chrono::steady_clock;

  struct Timer {
    int Id;
    qint64 Interval;
    Qt::TimerType Type;
    QObject* Object;
    Clock::time_point Due;
    uint64_t Serial;       // tells a reused id from the timer it had
    bool Running = false;  // its handler is under way (a nested loop)
  };
  struct Notifiers {
    int Fd;
    QSocketNotifier* Read = nullptr;
    QSocketNotifier* Write = nullptr;
    QSocketNotifier* Exception = nullptr;
    bool AlwaysReady = false;  // a regular file: epoll takes none, and poll() calls it ready
  };

  int WaitTimeout(bool withTimers, bool withSockets) const;
  bool FireTimers();
  bool Activate(int fd, uint32_t events);
  bool SendActivation(int fd, QSocketNotifier::Type type);
  void UpdateRegistration(Notifiers& n);
  Notifiers* FindNotifiers(int fd);
  Timer* FindTimer(int id);
  void DrainWakeUps();

  int epoll_ = -1;
  int wakeOnly_ = -1;  // an epoll set of the eventfd alone, for waits that leave sockets out
  int eventFd_ = -1;
  Clients* clients_ = nullptr;
  std::vector<Timer> timers_;
  std::vector<Notifiers> notifiers_;
  int alwaysReady_ = 0;
  uint64_t nextSerial_ = 0;
  std::atomic<bool> wakeUpSent_{false};
  std::atomic<bool> interrupted_{false};
  bool postedHere_ = false;  // a wake-up from this thread: it was not blocked, so no write
  Qt::HANDLE owner_;
};

}  // namespace zul::net
