#include "server/ClusterLink.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <deque>
#include <set>
#include <exception>

#include "accounts/AccountDatabase.h"

namespace zul::server {

namespace cl = accounts::cluster;

class ClusterWorker : public QObject {
 public:
  ClusterWorker(settings::DatabaseSettings db, QString instance, ClusterLink::Hooks hooks,
                MainThreadCalls& main)
      : settings_(std::move(db)), instance_(std::move(instance)), hooks_(std::move(hooks)), main_(main) {}

  // Store thread of the link, from here on.
  void Start() {
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
    Connect();
    timer_->start(ClusterLink::CheckEveryMs);
  }

  void Publish(QByteArray payload) {
    held_.push_back(std::move(payload));
    if (up_ && !paused_) Flush();
  }

  void Reclaimed(uint64_t pause, bool done) {
    if (!paused_ || pause != pauses_) return;  // lost again meanwhile: a later pause asks anew
    paused_ = false;
    if (!done) {
      up_ = false;  // connected afresh at the next tick, and the rows asked for again
      return;
    }
    try {
      for (auto& [number, payload] : cl::EventsAfter(db_.Database(), seen_)) Take(number, std::move(payload));
    } catch (const std::exception& e) {
      Lost(QString::fromLocal8Bit(e.what()));
      return;
    }
    if (outage_) Log(QStringLiteral("Cluster: database reachable again, events resume"));
    outage_ = false;
    Flush();
    ReadSessions(true);
  }

  void Stop() {
    if (timer_) timer_->stop();
    paused_ = false;  // what is held goes out before the instance retires
    if (up_) {
      Flush();
      try {
        cl::RetireInstance(db_.Database(), instance_);
      } catch (const std::exception& e) {
        Log(QStringLiteral("Cluster: stop not recorded: ") + QString::fromLocal8Bit(e.what()));
      }
    }
    db_.Close();
  }

 private:
  void Log(const QString& line) {
    main_.Hand([hook = hooks_.Log, line] { hook(line); });
  }

  bool Connect() {
    const bool first = !opened_;
    if (!opened_) {
      opened_ = db_.Open(settings_);
      if (!opened_) return Lost(db_.LastError());
    } else {
      db_.MarkBroken();
      if (!db_.EnsureConnected()) return Lost(db_.Database().lastError().text());
    }
    // Events are the moment's news, read back from their rows only after an outage: a commit
    // need not wait for the disk.
    QSqlQuery(db_.Database()).exec(QStringLiteral("SET synchronous_commit TO off"));
    QSqlDriver* driver = db_.Database().driver();
    // A new connection listens afresh; the old one's subscription went with it.
    if (driver->subscribedToNotifications().contains(QString::fromLatin1(cl::Channel)))
      driver->unsubscribeFromNotification(QString::fromLatin1(cl::Channel));
    if (!driver->subscribeToNotification(QString::fromLatin1(cl::Channel)))
      return Lost(QStringLiteral("LISTEN refused"));
    if (!subscribed_) {
      subscribed_ = true;
      connect(driver, &QSqlDriver::notification, this,
              [this](const QString&, QSqlDriver::NotificationSource, const QVariant& payload) {
                Received(payload.toString().toLatin1());
              });
    }
    try {
      cl::Heartbeat(db_.Database(), instance_);
      // Listening already: what comes from now on is notified, what came before is in the rows
      // (read once the sessions are written back).
      if (first) seen_ = cl::LastEvent(db_.Database());
    } catch (const std::exception& e) {
      return Lost(QString::fromLocal8Bit(e.what()));
    }
    up_ = true;
    if (!first) {
      Pause();
      return true;
    }
    outage_ = false;  // failed first tries are no outage to tell the end of
    Flush();
    ReadSessions(false);
    return true;
  }

  // Nothing is sent or taken until the main thread has written the sessions back.
  void Pause() {
    paused_ = true;
    main_.Hand([hook = hooks_.Reclaim, pause = ++pauses_] { hook(pause); });
  }

  bool Lost(const QString& why) {
    // Lost again before the return was complete: still the same outage.
    if ((up_ && !outage_) || !lostLogged_) Log(QStringLiteral("Cluster: database lost, events held: ") + why);
    lostLogged_ = true;
    outage_ = true;
    up_ = false;
    paused_ = false;
    return false;
  }

  // Every second: a lost database tried again, gone instances looked for; every fifth this
  // instance marked seen and the sessions read.
  void Tick() {
    if (!up_) {
      Connect();
      return;
    }
    const bool seen = ++ticks_ % (ClusterLink::SeenEveryMs / ClusterLink::CheckEveryMs) == 0;
    try {
      QSqlDatabase db = db_.Database();
      // Still seen while the sessions are written back, so no peer frees them again.
      if (paused_) {
        if (seen) cl::Heartbeat(db, instance_);
        return;
      }
      if (seen && cl::Heartbeat(db, instance_)) {
        Log(QStringLiteral("Cluster: this instance was taken for gone, its sessions are written back"));
        Pause();
        return;
      }
      for (const cl::GoneInstance& g : cl::ReapGone(db)) {
        Log(QStringLiteral("Cluster: instance %1 unseen for %2 s, %3 sessions freed")
                .arg(g.Name)
                .arg(cl::GoneAfterSeconds)
                .arg(g.Ids.size()));
        main_.Hand([hook = hooks_.Freed, ids = g.Ids] { hook(ids); });
      }
      if (seen) cl::DropOldEvents(db, 60);
    } catch (const std::exception& e) {
      Lost(QString::fromLocal8Bit(e.what()));
      return;
    }
    if (seen) ReadSessions(false);
  }

  void ReadSessions(bool recovered) {
    try {
      auto rows = cl::Sessions(db_.Database());
      main_.Hand([hook = hooks_.Sessions, rows = std::move(rows), recovered]() mutable {
        hook(std::move(rows), recovered);
      });
    } catch (const std::exception& e) {
      Lost(QString::fromLocal8Bit(e.what()));
    }
  }

  void Flush() {
    while (up_ && !paused_ && !held_.empty()) {
      try {
        cl::PublishEvent(db_.Database(), held_.front(), ClusterLink::MaxNotifyBytes);
        held_.pop_front();
        Report();
      } catch (const std::exception& e) {
        Lost(QString::fromLocal8Bit(e.what()));
      }
    }
  }

  // One report on its way at a time, carrying the latest count when it runs.
  void Report() {
    sent_->Total.fetch_add(1);
    if (sent_->Pending.exchange(true)) return;
    main_.Hand([hook = hooks_.Sent, sent = sent_] {
      sent->Pending = false;
      hook(sent->Total.load());
    });
  }

  // "number payload", or the number alone for a payload kept in its row only.
  void Received(const QByteArray& note) {
    if (paused_) return;  // read from the rows once events resume
    const qsizetype space = note.indexOf(' ');
    const qint64 number = note.left(space < 0 ? note.size() : space).toLongLong();
    QByteArray payload = space < 0 ? QByteArray() : note.mid(space + 1);
    if (space < 0 && !taken_.count(number)) {
      try {
        payload = cl::KeptEvent(db_.Database(), number);
      } catch (const std::exception& e) {
        Lost(QString::fromLocal8Bit(e.what()));  // read again with the others at the return
        return;
      }
    }
    Take(number, std::move(payload));
  }

  // Each event once, whether notified or read from the rows after an outage.
  void Take(qint64 number, QByteArray payload) {
    if (payload.isEmpty() || !taken_.insert(number).second) return;
    seen_ = std::max(seen_, number);
    while (taken_.size() > 100000) taken_.erase(taken_.begin());
    main_.Hand([hook = hooks_.Event, payload = std::move(payload)] { hook(payload); });
  }

  settings::DatabaseSettings settings_;
  QString instance_;
  ClusterLink::Hooks hooks_;
  MainThreadCalls& main_;
  accounts::AccountDatabase db_;
  QTimer* timer_ = nullptr;
  std::deque<QByteArray> held_;
  struct SentCount {
    std::atomic<uint64_t> Total{0};
    std::atomic<bool> Pending{false};
  };
  std::shared_ptr<SentCount> sent_ = std::make_shared<SentCount>();
  int ticks_ = 0;
  qint64 seen_ = 0;          // the highest event number taken
  std::set<qint64> taken_;   // the numbers taken lately
  bool opened_ = false;
  bool up_ = false;
  bool lostLogged_ = false;
  bool outage_ = false;  // lost since the last complete return
  bool paused_ = false;  // waiting for the main thread's Reclaimed
  uint64_t pauses_ = 0;
  bool subscribed_ = false;
};

ClusterLink::ClusterLink(const settings::DatabaseSettings& db, const QString& instance, Hooks hooks)
    : worker_(new ClusterWorker(db, instance, std::move(hooks), main_)) {
  worker_->moveToThread(&thread_);
  thread_.start();
  QMetaObject::invokeMethod(worker_, [w = worker_] { w->Start(); }, Qt::QueuedConnection);
}

ClusterLink::~ClusterLink() {
  QMetaObject::invokeMethod(worker_, [w = worker_] {
    w->Stop();
    delete w;
  }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

void ClusterLink::Reclaimed(uint64_t pause, bool done) {
  QMetaObject::invokeMethod(worker_, [w = worker_, pause, done] { w->Reclaimed(pause, done); },
                            Qt::QueuedConnection);
}

void ClusterLink::Publish(QByteArray payload) {
  QMetaObject::invokeMethod(worker_, [w = worker_, p = std::move(payload)]() mutable { w->Publish(std::move(p)); },
                            Qt::QueuedConnection);
}

}  // namespace zul::server
