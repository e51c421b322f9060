// The account-store thread: requests in order, results back in the main thread, nothing
// lost at shutdown, a stalled store that stalls nothing else.
#include "server/AccountStoreThread.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "LiveServer.h"
#include "accounts/FileAccountStore.h"
#include "accounts/SelectedAccountStore.h"
#include "accounts/SqlAccountStore.h"
#include "settings/DatabaseSettings.h"

namespace zul {
namespace {

using server::AccountStores;
using server::AccountStoreThread;
using test::PumpUntil;

// The file lies in the test's own temporary directory, so a second store opened with the same
// settings sees what the first one wrote.
settings::DatabaseSettings TableIn(const QTemporaryDir& dir) {
  settings::DatabaseSettings s;
  s.Name = dir.filePath("RAVAZE.db");
  return s;
}

struct StoreThread : ::testing::Test {
  StoreThread() { test::EnsureApp(); }
  // Belongs to the fixture, so it outlives the stores that the test bodies create in it.
  QTemporaryDir dir;
};

TEST_F(StoreThread, RequestsRunInOrderOffTheMainThreadAndAnswersComeBackInOrder) {
  AccountStoreThread store(dir.path(), 10, {});
  // The store thread fills ran and the main thread fills answered. Neither needs a lock, because
  // ran is read only after all 50 answers have arrived.
  std::vector<int> ran, answered;
  std::atomic<bool> offMain{true};
  QThread* main = QThread::currentThread();
  for (int i = 0; i < 50; ++i)
    store.Post([&, i](AccountStores&) {
      if (QThread::currentThread() == main) offMain = false;
      ran.push_back(i);
    }, [&, i](std::exception_ptr) {
      EXPECT_EQ(QThread::currentThread(), main);
      answered.push_back(i);
    });
  // Answers run in the main thread, so it has to keep pumping events for them to be delivered.
  ASSERT_TRUE(PumpUntil([&] { return answered.size() == 50; }));
  std::vector<int> inOrder(50);
  for (int i = 0; i < 50; ++i) inOrder[i] = i;
  EXPECT_EQ(ran, inOrder);
  EXPECT_EQ(answered, inOrder);
  EXPECT_TRUE(offMain);
}

TEST_F(StoreThread, WhatARequestThrowsReachesItsAnswerAndTheThreadGoesOn) {
  AccountStoreThread store(dir.path(), 10, {});
  std::string caught;
  bool next = false;
  store.Post([](AccountStores&) { throw std::runtime_error("table gone"); },
             [&](std::exception_ptr e) {
               try {
                 if (e) std::rethrow_exception(e);
               } catch (const std::exception& x) {
                 caught = x.what();
               }
             });
  // A null exception pointer means success, so next becomes true only if this request ran without
  // throwing after the one before it had failed.
  store.Post([](AccountStores&) {}, [&](std::exception_ptr e) { next = !e; });
  ASSERT_TRUE(PumpUntil([&] { return next; }));
  EXPECT_EQ(caught, "table gone");
  // Wait has no answer callback; what the request throws is rethrown to the caller instead.
  EXPECT_THROW(store.Wait([](AccountStores&) { throw std::runtime_error("again"); }),
               std::runtime_error);
}

TEST_F(StoreThread, WritesPostedBeforeShutdownAreAllStored) {
  {
    // The inner scope makes the destructor the shutdown under test: it must not return before the
    // 200 posted writes have run.
    AccountStoreThread store(dir.path(), 10, {});
    // Waiting here ensures that the table is open, the account exists and the store is selected
    // before the first AddCoin is posted.
    store.Wait([&](AccountStores& s) {
      ASSERT_TRUE(s.Table->OpenTable(TableIn(dir)));
      ASSERT_TRUE(s.Table->CreateAccount("payer01", "secret1", ""));
      s.Selected->Select(*s.Table);
    });
    // Nobody waits for these; the store goes away right after.
    for (int i = 0; i < 200; ++i)
      store.Post([](AccountStores& s) { s.Chosen().AddCoin("payer01", 1, accounts::BelowZero::StoredAsZero); });
  }
  // A separate store reopens the file, so the balance comes from what was stored and not from the
  // first store's memory.
  accounts::SqlAccountStore table;
  ASSERT_TRUE(table.OpenTable(TableIn(dir)));
  Money coin = 0;
  ASSERT_TRUE(table.ReadCoin("payer01", coin));
  // The new account's 20 coins plus 200 writes of 1 each; a single lost write would show.
  EXPECT_EQ(coin, 20 * OneCoin + 200);
}

TEST_F(StoreThread, AStalledStoreLeavesTheMainThreadRunning) {
  AccountStoreThread store(dir.path(), 10, {});
  std::atomic<bool> release{false};
  bool answered = false;
  store.Post([&](AccountStores&) {
               while (!release) QThread::msleep(1);
             },
             [&](std::exception_ptr) { answered = true; });
  // The main thread's own events go on while the store is stuck.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(1);
  // The timer can fire 20 times only if the main thread's event loop is not blocked by the stuck
  // request.
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 20; }));
  EXPECT_FALSE(answered);
  release = true;
  EXPECT_TRUE(PumpUntil([&] { return answered; }));
}

TEST_F(StoreThread, DirectoryCopyFollowsTheChosenStore) {
  AccountStoreThread store(dir.path(), 10, {});
  store.Wait([&](AccountStores& s) {
    ASSERT_TRUE(s.Table->OpenTable(TableIn(dir)));
    ASSERT_TRUE(s.Table->CreateAccount("kim001", "secret1", ""));
    s.Selected->Select(*s.Table);
    s.Selected->RefreshUserDirectory();
  });
  // The main thread's copy may arrive after Wait has returned, so the test pumps events until it
  // is no longer empty.
  ASSERT_TRUE(PumpUntil([&] { return !store.Directory()->empty(); }));
  const std::string text(store.Directory()->begin(), store.Directory()->end());
  EXPECT_NE(text.find("kim001"), std::string::npos);
}


// Holds the store thread in a request until released.
struct Stall {
  std::atomic<bool> release{false};
  // Set once the request is running. Into returns only after that, so what is posted next is
  // certain to queue behind it. The request uses this object's flags, so the Stall must live until
  // the request has ended.
  std::atomic<bool> entered{false};
  void Into(AccountStoreThread& store) {
    store.Post([this](AccountStores&) {
      entered = true;
      while (!release) QThread::msleep(1);
    });
    while (!entered) QThread::msleep(1);
  }
};

TEST_F(StoreThread, PastItsBoundRequestsWaitInTheMainThreadAndRunInOrder) {
  AccountStoreThread store(dir.path(), 10, {});
  store.SetQueueBound(3);
  Stall stall;
  stall.Into(store);
  std::vector<int> ran, answered;
  for (int i = 0; i < 10; ++i) {
    auto job = [&, i](AccountStores&) { ran.push_back(i); };
    auto done = [&, i](std::exception_ptr) { answered.push_back(i); };
    // Writes nobody waits for wait behind the clients' requests, in the order posted.
    if (i % 3 == 0) store.Post(job, done);
    else store.Ask(job, done);
  }
  // With a bound of 3, the stalled request and requests 0 and 1 are with the store thread; 2 to 9
  // make up the 8 that wait in the main thread.
  EXPECT_EQ(store.Queued(), 3u) << "the stalled request and two more";
  EXPECT_EQ(store.Waiting(), 8u);
  stall.release = true;
  ASSERT_TRUE(PumpUntil([&] { return answered.size() == 10; }));
  std::vector<int> inOrder(10);
  for (int i = 0; i < 10; ++i) inOrder[i] = i;
  EXPECT_EQ(ran, inOrder);
  EXPECT_EQ(answered, inOrder);
  EXPECT_EQ(store.Queued(), 0u);
  EXPECT_EQ(store.Waiting(), 0u);
}

TEST_F(StoreThread, DroppingAtStopTakesOnlyRequestsNotStartedThatAClientAsked) {
  AccountStoreThread store(dir.path(), 10, {});
  store.SetQueueBound(4);
  Stall stall;
  stall.Into(store);
  std::vector<int> ran, answered;
  // 0..5 in the store thread's queue or behind it; kept: 1 and 4.
  for (int i = 0; i < 6; ++i) {
    auto job = [&, i](AccountStores&) { ran.push_back(i); };
    auto done = [&, i](std::exception_ptr) { answered.push_back(i); };
    if (i == 1 || i == 4) store.Post(job, done);
    else store.Ask(job, done);
  }
  // The bound of 4 is filled by the stalled request and 0, 1 and 2, while 3, 4 and 5 wait.
  // Dropping takes the asked ones from both places: 0, 2, 3 and 5. The posted request 4 then moves
  // up into the freed room, so nothing waits although the store is still stalled.
  EXPECT_EQ(store.DropUnanswered(), 4u);
  EXPECT_EQ(store.Waiting(), 0u);
  stall.release = true;
  ASSERT_TRUE(PumpUntil([&] { return answered.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));
  EXPECT_EQ(answered, (std::vector<int>{1, 4}));
  // The bound counts what is still there: later requests go straight on.
  store.Ask([&](AccountStores&) { ran.push_back(6); }, [&](std::exception_ptr) { answered.push_back(6); });
  ASSERT_TRUE(PumpUntil([&] { return answered.size() == 3; }));
  EXPECT_EQ(store.Queued(), 0u);
}

TEST_F(StoreThread, AWaitKeepsItsPlaceBehindRequestsWaitingInTheMainThread) {
  AccountStoreThread store(dir.path(), 10, {});
  // The stalled request alone fills this bound, so all four asked requests stay in the main
  // thread.
  store.SetQueueBound(1);
  Stall stall;
  stall.Into(store);
  std::vector<int> ran;
  for (int i = 0; i < 4; ++i) store.Ask([&, i](AccountStores&) { ran.push_back(i); }, {});
  // Must come before Wait, which blocks this thread until its own request has run and so could
  // never reach a later release.
  stall.release = true;
  store.Wait([&](AccountStores&) { ran.push_back(4); });
  // Had Wait gone straight to the store thread, 4 would have run ahead of the requests still held
  // back.
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace zul
