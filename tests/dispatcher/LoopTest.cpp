// The dispatcher under what Qt's own loop is used for: posts from other threads, deferred
// deletes, nested loops, and Qt's servers and sockets.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "dispatcher/DispatcherSupport.h"

namespace zul {
namespace {

using test::Dispatcher;
using test::RunUntil;

// Blocking waits with nothing else to wake them (but a five-second fallback timer) until
// `done`: `poke` runs on another thread 50 ms in. Returns how long they took.
qint64 BlockedWaitEndedBy(const std::function<void()>& poke, const std::atomic<bool>& done) {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();  // what earlier tests left
  bool fellBack = false;
  QTimer fallback;
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, [&] { fellBack = true; });
  fallback.start(5000);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    poke();
  });
  QElapsedTimer t;
  t.start();
  while (!done && !fellBack) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const qint64 took = t.elapsed();
  other.join();
  return took;
}

enum class Poke { InvokeMethod, PostEvent, Interrupt };

struct BlockedLoopWokenFromAnotherThread : ::testing::TestWithParam<Poke> {};

TEST_P(BlockedLoopWokenFromAnotherThread, ReturnsAndDeliversThePost) {
  QObject receiver;
  std::atomic<bool> ran{false};
  struct Flagging : QObject {
    std::atomic<bool>* flag;
    bool event(QEvent* e) override {
      if (e->type() != QEvent::User) return QObject::event(e);
      *flag = true;
      return true;
    }
  } flagging;
  flagging.flag = &ran;
  net::EpollDispatcher* dispatcher = Dispatcher();  // the main thread's
  const qint64 took = BlockedWaitEndedBy([&] {
    switch (GetParam()) {
      case Poke::InvokeMethod:
        QMetaObject::invokeMethod(&receiver, [&] { ran = true; }, Qt::QueuedConnection);
        break;
      case Poke::PostEvent:
        QCoreApplication::postEvent(&flagging, new QEvent(QEvent::User));
        break;
      case Poke::Interrupt:
        ran = true;
        dispatcher->interrupt();
        break;
    }
  }, ran);
  EXPECT_LT(took, 4000) << "woken, not ended by the fallback timer";
  EXPECT_TRUE(ran);
}

INSTANTIATE_TEST_SUITE_P(Loop, BlockedLoopWokenFromAnotherThread,
                         ::testing::Values(Poke::InvokeMethod, Poke::PostEvent, Poke::Interrupt));

// Many posts from many threads while the loop blocks and runs: every one is delivered, none
// is left waiting for an unrelated wake-up.
TEST(DispatcherLoop, EveryCrossThreadPostIsDelivered) {
  QObject receiver;
  int delivered = 0;
  constexpr int Threads = 4;
  constexpr int Each = 500;
  std::vector<std::thread> posters;
  for (int i = 0; i < Threads; ++i)
    posters.emplace_back([&] {
      for (int j = 0; j < Each; ++j) {
        QMetaObject::invokeMethod(&receiver, [&] { ++delivered; }, Qt::QueuedConnection);
        if (j % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  for (auto& t : posters) t.join();
  // No guard timer: only the posts' wake-ups end these waits.
  QTimer fallback;
  fallback.start(5000);
  QElapsedTimer t;
  t.start();
  while (delivered < Threads * Each && t.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(delivered, Threads * Each);
}

TEST(DispatcherLoop, DeleteLaterRunsInTheLoop) {
  QPointer<QObject> doomed = new QObject;
  doomed->deleteLater();
  QEventLoop loop;
  QTimer::singleShot(20, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_TRUE(doomed.isNull());
}

TEST(DispatcherLoop, ExecEndsOnQuitFromATimerAndFromAnotherThread) {
  {
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    QTimer fallback;
    bool fellBack = false;
    QObject::connect(&fallback, &QTimer::timeout, [&] { fellBack = true; loop.quit(); });
    fallback.start(5000);
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_FALSE(fellBack);
  }
  {
    QEventLoop loop;
    QTimer fallback;
    bool fellBack = false;
    QObject::connect(&fallback, &QTimer::timeout, [&] { fellBack = true; loop.exit(1); });
    fallback.start(5000);
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      QMetaObject::invokeMethod(&loop, [&] { loop.exit(7); }, Qt::QueuedConnection);
    });
    EXPECT_EQ(loop.exec(), 7);
    other.join();
    EXPECT_FALSE(fellBack);
  }
}

// A few bytes each way between two connected ends, served by the loop.
void ExchangeBytes(QIODevice& client, QIODevice& accepted) {
  client.write("ping");
  ASSERT_TRUE(RunUntil([&] { return accepted.bytesAvailable() >= 4; }));
  EXPECT_EQ(accepted.readAll(), "ping");
  accepted.write("pong");
  ASSERT_TRUE(RunUntil([&] { return client.bytesAvailable() >= 4; }));
  EXPECT_EQ(client.readAll(), "pong");
}

// Qt's servers and sockets ride on notifiers (accept, connect's write readiness, reads).
TEST(DispatcherLoop, TcpServerAcceptsAndBothSidesExchangeBytes) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, server.serverPort());
  std::unique_ptr<QTcpSocket> accepted;
  ASSERT_TRUE(RunUntil([&] {
    if (!accepted && server.hasPendingConnections()) accepted.reset(server.nextPendingConnection());
    return accepted && client.state() == QAbstractSocket::ConnectedState;
  }));
  ExchangeBytes(client, *accepted);
  client.disconnectFromHost();
  ASSERT_TRUE(RunUntil([&] { return accepted->state() == QAbstractSocket::UnconnectedState; }));
}

TEST(DispatcherLoop, LocalServerAcceptsAndBothSidesExchangeBytes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("socket"));
  QLocalServer server;
  ASSERT_TRUE(server.listen(path));
  QLocalSocket client;
  client.connectToServer(path);
  std::unique_ptr<QLocalSocket> accepted;
  ASSERT_TRUE(RunUntil([&] {
    if (!accepted && server.hasPendingConnections()) accepted.reset(server.nextPendingConnection());
    return accepted && client.state() == QLocalSocket::ConnectedState;
  }));
  ExchangeBytes(client, *accepted);
}

}  // namespace
}  // namespace zul
