// The client sockets' EventLoop on the daemon's dispatcher: its sockets sit in the
// dispatcher's own epoll set and one wake-up's ready sockets are one pass.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dispatcher/DispatcherSupport.h"
#include "net/Connection.h"
#include "net/EventLoop.h"
#include "server/ScriptedHost.h"

namespace zul {
namespace {

using net::Connection;
using net::EventLoop;
using state::Session;
using test::Dispatcher;
using test::RunUntil;
using test::ScriptedHost;

// A connection over a socket pair; `peer` is the client's end.
struct Client {
  int peer = -1;
  std::unique_ptr<Connection> conn;
  Client(ScriptedHost& host, EventLoop& loop) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    peer = pair[1];
    conn = std::make_unique<Connection>(pair[0], "10.0.0.1", host, loop);
    conn->Start();
  }
  ~Client() {
    conn.reset();
    close(peer);
  }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  std::string Received() const {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(peer, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    return got;
  }
};

TEST(DirectEventLoop, TakesTheDispatchersSetWhileItLives) {
  ASSERT_NE(Dispatcher(), nullptr);
  struct Other : net::EpollDispatcher::Clients {
    void OnReadyPass(const epoll_event*, int) override {}
  } other;
  {
    EventLoop loop;
    EXPECT_FALSE(Dispatcher()->AttachClients(&other)) << "the loop has it";
    EventLoop second;  // another one makes a set of its own and still works
    ScriptedHost host;
    Client c(host, second);
    c.Send("hi");
    std::string got;
    ASSERT_TRUE(RunUntil([&] { return (got += c.Received()) == "hi"; }));
  }
  EXPECT_TRUE(Dispatcher()->AttachClients(&other)) << "given back when the loop goes";
  Dispatcher()->DetachClients(&other);
}

TEST(DirectEventLoop, ConnectionIsServedThroughTheDispatcher) {
  EventLoop loop;
  int passes = 0;
  QObject::connect(&loop, &EventLoop::passDone, [&] { ++passes; });
  ScriptedHost host;
  Client c(host, loop);
  std::string got;
  c.Send("abc");
  ASSERT_TRUE(RunUntil([&] { return (got += c.Received()).size() >= 3; }));
  EXPECT_EQ(got, "abc");
  EXPECT_GT(passes, 0);
  c.Send("de");
  ASSERT_TRUE(RunUntil([&] { return (got += c.Received()).size() >= 5; }));
  EXPECT_EQ(got, "abcde");
  close(c.peer);
  c.peer = -1;
  ASSERT_TRUE(RunUntil([&] { return c.conn->Closed(); }));
  EXPECT_EQ(host.ended, 1);
}

// Both sockets are ready in one wake-up and the first one served deletes the other: the other
// is skipped for the rest of the pass (a stale watcher would be a use after free).
TEST(DirectEventLoop, ConnectionDeletedEarlierInThePassIsSkipped) {
  EventLoop loop;
  ScriptedHost host;
  auto a = std::make_unique<Client>(host, loop);
  auto b = std::make_unique<Client>(host, loop);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  int served = 0;
  host.command = [&](Session& s, uint8_t c) {
    ++served;
    s.Reply.Byte(c);
    // Whichever runs first ends the other's connection (its peer end stays open).
    std::unique_ptr<Client>& other = (a && &s == static_cast<Session*>(a->conn.get())) ? b : a;
    if (!other) return;
    other->conn.reset();
  };
  a->Send("x");
  b->Send("y");
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(served, 1);
  const int alive = (a->conn ? 1 : 0) + (b->conn ? 1 : 0);
  EXPECT_EQ(alive, 1);
}

}  // namespace
}  // namespace zul
