// Socket notifiers on the daemon's dispatcher: several on one descriptor, disabled, deleted
// by an earlier activation of the same pass.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>
#include <memory>

#include "dispatcher/DispatcherSupport.h"

namespace zul {
namespace {

using test::RunUntil;

struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd); }
  ~SocketPair() {
    close(fd[0]);
    close(fd[1]);
  }
  void Put(int side = 1) const { ASSERT_EQ(write(fd[side], "x", 1), 1); }
  int Take(int side = 0) const {
    char buffer[64];
    return static_cast<int>(read(fd[side], buffer, sizeof buffer));
  }
};

void RunPasses(int n) {
  for (int i = 0; i < n; ++i) QCoreApplication::processEvents();
}

TEST(DispatcherNotifiers, ReadNotifierSeesWhatThePeerWrote) {
  SocketPair p;
  QSocketNotifier read(p.fd[0], QSocketNotifier::Read);
  int activations = 0;
  int taken = 0;
  QObject::connect(&read, &QSocketNotifier::activated, [&](QSocketDescriptor fd) {
    EXPECT_EQ(int(fd), p.fd[0]);
    ++activations;
    taken += p.Take();
  });
  RunPasses(3);
  EXPECT_EQ(activations, 0) << "nothing to read yet";
  QTimer::singleShot(20, [&] { p.Put(); });
  ASSERT_TRUE(RunUntil([&] { return taken == 1; }));
  RunPasses(3);
  EXPECT_EQ(activations, 1) << "read empty, so not ready again";
}

TEST(DispatcherNotifiers, DisabledNotifierWaitsUntilEnabledAgain) {
  SocketPair p;
  QSocketNotifier write(p.fd[0], QSocketNotifier::Write);
  int activations = 0;
  QObject::connect(&write, &QSocketNotifier::activated, [&] { ++activations; });
  RunPasses(1);
  EXPECT_EQ(activations, 1) << "a fresh socket takes bytes";
  write.setEnabled(false);
  RunPasses(3);
  EXPECT_EQ(activations, 1);
  write.setEnabled(true);
  RunPasses(1);
  EXPECT_EQ(activations, 2);
}

// Read and write on one descriptor share its registration: each follows its own notifier.
TEST(DispatcherNotifiers, ReadAndWriteOnOneDescriptorAreToldApart) {
  SocketPair p;
  QSocketNotifier read(p.fd[0], QSocketNotifier::Read);
  QSocketNotifier write(p.fd[0], QSocketNotifier::Write);
  int reads = 0;
  int writes = 0;
  QObject::connect(&read, &QSocketNotifier::activated, [&] { ++reads; });
  QObject::connect(&write, &QSocketNotifier::activated, [&] { ++writes; });
  RunPasses(1);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(writes, 1);
  write.setEnabled(false);
  p.Put();
  RunPasses(1);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(writes, 1);
  read.setEnabled(false);
  write.setEnabled(true);
  RunPasses(1);
  EXPECT_EQ(reads, 1) << "still unread, but its notifier is off";
  EXPECT_EQ(writes, 2);
  read.setEnabled(true);
  RunPasses(1);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(writes, 3);
}

// Each activation deletes the other notifier: in one pass only the first is activated
// (a stale pointer would be a use after free, which the sanitizer reports).
struct DeletedByEarlierActivation : ::testing::TestWithParam<bool> {};

TEST_P(DeletedByEarlierActivation, IsNotActivated) {
  const bool sameDescriptor = GetParam();
  SocketPair p;
  SocketPair q;
  auto first = std::make_unique<QSocketNotifier>(p.fd[0], QSocketNotifier::Read);
  auto second = std::make_unique<QSocketNotifier>(sameDescriptor ? p.fd[0] : q.fd[0],
                                                   sameDescriptor ? QSocketNotifier::Write
                                                                  : QSocketNotifier::Read);
  int activations = 0;
  QObject::connect(first.get(), &QSocketNotifier::activated, [&] {
    ++activations;
    second.reset();
  });
  QObject::connect(second.get(), &QSocketNotifier::activated, [&] {
    ++activations;
    first.reset();
  });
  p.Put();
  q.Put();
  RunPasses(1);
  EXPECT_EQ(activations, 1);
  EXPECT_TRUE(!first != !second) << "exactly one is left";
}

INSTANTIATE_TEST_SUITE_P(Notifiers, DeletedByEarlierActivation, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SameDescriptor" : "OtherDescriptor"; });

// A wait that leaves sockets out returns for its timer without activating a ready one.
TEST(DispatcherNotifiers, ExcludedNotifiersAreNotActivated) {
  SocketPair p;
  QSocketNotifier read(p.fd[0], QSocketNotifier::Read);
  int reads = 0;
  QObject::connect(&read, &QSocketNotifier::activated, [&] { ++reads; });
  p.Put();
  bool fired = false;
  QTimer::singleShot(20, [&] { fired = true; });
  for (int i = 0; i < 200 && !fired; ++i)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeSocketNotifiers);
  EXPECT_TRUE(fired);
  EXPECT_EQ(reads, 0);
  RunPasses(1);
  EXPECT_EQ(reads, 1);
}

// epoll takes no regular file; like poll(), the dispatcher calls one always ready, and does
// not block while a notifier is on one.
TEST(DispatcherNotifiers, RegularFileIsAlwaysReady) {
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  QSocketNotifier read(file.handle(), QSocketNotifier::Read);
  int reads = 0;
  QObject::connect(&read, &QSocketNotifier::activated, [&] { ++reads; });
  QTimer fallback;
  fallback.start(5000);
  QElapsedTimer t;
  t.start();
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_LT(t.elapsed(), 4000);
  EXPECT_EQ(reads, 2);
  read.setEnabled(false);
  RunPasses(2);
  EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace zul
