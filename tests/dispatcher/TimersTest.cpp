// Timers on the daemon's dispatcher: when they fire, and which do not.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QTimerEvent>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "dispatcher/DispatcherSupport.h"

namespace zul {
namespace {

using test::Dispatcher;
using test::RunFor;
using test::RunUntil;

// Counts its timers' events by id; `onTimer` runs inside each.
struct Ticker : QObject {
  std::map<int, int> fired;
  std::vector<int> order;
  std::function<void(int)> onTimer;
  void timerEvent(QTimerEvent* e) override {
    ++fired[e->timerId()];
    order.push_back(e->timerId());
    if (onTimer) onTimer(e->timerId());
  }
};

TEST(DispatcherTimers, SingleShotFiresOnceNotBeforeItsInterval) {
  ASSERT_NE(Dispatcher(), nullptr) << "the test program installs the dispatcher";
  QElapsedTimer t;
  t.start();
  int fired = 0;
  qint64 at = -1;
  QTimer::singleShot(40, [&] {
    ++fired;
    at = t.elapsed();
  });
  ASSERT_TRUE(RunUntil([&] { return fired > 0; }));
  RunFor(100);
  EXPECT_EQ(fired, 1);
  EXPECT_GE(at, 40);
}

TEST(DispatcherTimers, RepeatingTimerKeepsItsIntervalUntilStopped) {
  QTimer timer;
  QElapsedTimer t;
  t.start();
  std::vector<qint64> at;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    at.push_back(t.elapsed());
    if (at.size() == 4) timer.stop();
  });
  timer.start(15);
  ASSERT_TRUE(RunUntil([&] { return at.size() == 4; }));
  RunFor(60);
  ASSERT_EQ(at.size(), 4u);
  for (size_t i = 0; i < at.size(); ++i) EXPECT_GE(at[i], 15 * qint64(i + 1)) << i;
}

// A zero-interval timer fires on every pass and never lets the wait block, yet a timer
// that falls due meanwhile still fires.
TEST(DispatcherTimers, ZeroIntervalTimerFiresEachPassWithoutStarvingOthers) {
  QTimer idle;
  int idleRuns = 0;
  QObject::connect(&idle, &QTimer::timeout, [&] { ++idleRuns; });
  idle.start(0);
  bool due = false;
  QTimer::singleShot(30, [&] { due = true; });
  QElapsedTimer t;
  t.start();
  // No guard timer here: only the zero-interval timer keeps these waits short.
  while (!due && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_TRUE(due);
  EXPECT_GT(idleRuns, 3);
  idle.stop();
}

TEST(DispatcherTimers, TimerKilledInItsOwnHandlerFiresOnce) {
  Ticker ticker;
  ticker.onTimer = [&](int id) { ticker.killTimer(id); };
  const int id = ticker.startTimer(0);
  RunFor(50);
  EXPECT_EQ(ticker.fired[id], 1);
  EXPECT_TRUE(Dispatcher()->registeredTimers(&ticker).isEmpty());
}

// Two timers due in one pass: the first to fire kills the other, and starts a new one that
// may take the killed one's id. Neither the killed timer nor the new one fires in this pass.
TEST(DispatcherTimers, TimerKilledByAnEarlierHandlerInThePassDoesNotFire) {
  Ticker ticker;
  const int a = ticker.startTimer(5);
  const int b = ticker.startTimer(5);
  int started = -1;
  ticker.onTimer = [&](int id) {
    if (started >= 0) return;
    ticker.killTimer(id == a ? b : a);
    started = ticker.startTimer(3600 * 1000);
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // both due at the next pass
  QCoreApplication::processEvents();
  ASSERT_EQ(ticker.order.size(), 1u) << "one fired, and only one";
  EXPECT_TRUE(ticker.order[0] == a || ticker.order[0] == b);
  ticker.killTimer(ticker.order[0]);
  ticker.killTimer(started);
}

// Its handler runs a nested loop: the timer is not fired again inside it, though the nested
// loop serves other timers.
TEST(DispatcherTimers, TimerIsNotFiredInsideItsOwnRunningHandler) {
  QTimer timer;
  int depth = 0;
  int maxDepth = 0;
  int runs = 0;
  bool nestedServedOthers = false;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++runs;
    maxDepth = std::max(maxDepth, ++depth);
    if (runs == 1) {
      QEventLoop nested;
      QTimer::singleShot(40, &nested, [&] {
        nestedServedOthers = true;
        nested.quit();
      });
      nested.exec();
    }
    --depth;
  });
  timer.start(0);
  ASSERT_TRUE(RunUntil([&] { return runs >= 3; }));
  timer.stop();
  EXPECT_TRUE(nestedServedOthers);
  EXPECT_EQ(maxDepth, 1);
}

TEST(DispatcherTimers, RemainingTimeAndRegisteredTimersDescribeWhatIsPending) {
  Ticker ticker;
  const int id = ticker.startTimer(1000, Qt::CoarseTimer);
  const int left = Dispatcher()->remainingTime(id);
  EXPECT_GT(left, 900);
  EXPECT_LE(left, 1000);
  const auto list = Dispatcher()->registeredTimers(&ticker);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].timerId, id);
  EXPECT_EQ(list[0].interval, 1000);
  EXPECT_TRUE(Dispatcher()->unregisterTimers(&ticker));
  EXPECT_EQ(Dispatcher()->remainingTime(id), -1);
  EXPECT_FALSE(Dispatcher()->unregisterTimer(id));

  QTimer overdue;
  overdue.start(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(overdue.remainingTime(), 0) << "an overdue timer has no time left, not less";
}

// Waits that leave timers out neither fire them nor wake for them.
TEST(DispatcherTimers, ExcludedTimersDoNotFire) {
  Ticker ticker;
  const int id = ticker.startTimer(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
  EXPECT_EQ(ticker.fired[id], 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(ticker.fired[id], 1);
}

}  // namespace
}  // namespace zul
