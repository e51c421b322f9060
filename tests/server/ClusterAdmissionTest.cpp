// A client flooding events for users on other instances while the link cannot send: the
// link holds at most its bound, the sender waits, the others go on, and once the database
// answers again every event arrives, in the order sent.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <ostream>

#include "ClusterFixture.h"
#include "protocol/Codes.h"
#include "server/Metrics.h"

namespace zul {
namespace {
using namespace zul::cluster_test;

constexpr size_t Bound = 16;
constexpr int Flood = 400;

class BoundedCluster : public Cluster {
 protected:
  std::string MoreLimits() const override { return "QueuedClusterEvents=" + std::to_string(Bound) + "\n"; }
};

struct FloodCase {
  const char* Name;
  uint8_t Arrives;                       // what the user elsewhere is sent
  std::function<Bytes(int)> Message;     // the sender's i-th command
  bool Numbered;                         // the i-th arrival carries i
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.Name; }

class ClusterFlood : public BoundedCluster, public ::testing::WithParamInterface<FloodCase> {};

std::string Number(int i) {
  std::string n = std::to_string(i);
  return std::string(4 - n.size(), '0') + n;
}

TEST_P(ClusterFlood, IsHeldAtTheBoundWhileTheDatabaseStopsThenDeliveredInOrder) {
  const FloodCase& c = GetParam();
  const QString dataDirectory = DataDirectory();
  Account("alice1", "bobby1:bob\r\n");
  Account("bobby1", "alice1:al\r\n");
  Account("carol1");
  auto alice = In(0, "alice1");
  auto carol = In(0, "carol1");
  auto bob = In(1, "bobby1");
  Settle(*alice);
  Settle(*bob);

  const std::vector<pid_t> database = DatabaseProcesses(dataDirectory);
  if (database.size() < 2) GTEST_SKIP() << "the database's processes are not ours to stop";
  const auto waited = [] {
    return server::Metrics().LimitRefusals[size_t(server::Limit::QueuedClusterEvents)].load();
  };
  const uint64_t waitedBefore = waited();
  for (pid_t p : database) ::kill(p, SIGSTOP);
  Bytes flood;
  for (int i = 0; i < Flood; ++i) {
    const Bytes one = c.Message(i);
    flood.insert(flood.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(alice->Send(flood));
  server::ClusterAdmission& events = S(0).core->Cluster().Admission();
  size_t most = 0;
  size_t mostWaiting = 0;
  const auto watch = [&] {
    most = std::max(most, events.InLink());
    mostWaiting = std::max(mostWaiting, events.Waiting());
  };
  // The link is full and the sender waits with one event of its own.
  const bool full = PumpUntil([&] {
    watch();
    return events.InLink() == Bound && events.Waiting() == 1;
  }, 5000);
  PumpUntil([&] {
    watch();
    return false;
  }, 300);
  // Another connection of the same instance is served meanwhile.
  QElapsedTimer asked;
  asked.start();
  ASSERT_TRUE(carol->Send(OnlineList()));
  EXPECT_TRUE(carol->NextOf(212, 1000));
  EXPECT_LT(asked.elapsed(), 1000);
  for (pid_t p : database) ::kill(p, SIGCONT);
  EXPECT_TRUE(full) << "in the link " << events.InLink() << ", waiting " << events.Waiting();
  EXPECT_LE(most, Bound);
  EXPECT_LE(mostWaiting, 1u);
  EXPECT_GT(waited(), waitedBefore) << "a sender held back shows on /metrics";

  for (int i = 0; i < Flood; ++i) {
    auto got = bob->NextOf(c.Arrives, 15000);
    ASSERT_TRUE(got) << "arrived " << i << " of " << Flood;
    if (c.Numbered) {
      const std::string body = Body(*got);
      ASSERT_EQ(body.substr(body.size() - 4), Number(i));
    }
  }
  // The sender goes on once its events have gone.
  ASSERT_TRUE(alice->Send(OnlineList()));
  EXPECT_TRUE(alice->NextOf(212, 15000));
  EXPECT_LE(events.InLink(), Bound);
}

INSTANTIATE_TEST_SUITE_P(
    Events, ClusterFlood,
    ::testing::Values(
        FloodCase{"PrivateMessages", MSG_TEXT_MESSAGE,
                  [](int i) { return TextMessage("alice1", "bobby1", "m" + Number(i)); }, true},
        FloodCase{"Presence", MSG_PRESENCE, [](int i) { return client::Presence(uint8_t(1 + i % 3)); }, false},
        FloodCase{"FriendRequests", MSG_FRIEND_REQUEST, [](int) { return FriendRequest("bobby1"); }, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A departure while the link is full is the server's own event: it waits in order behind
// the sender's and holds nothing up.
TEST_F(BoundedCluster, ADepartureQueuesInOrderBehindAFullLink) {
  const QString dataDirectory = DataDirectory();
  Account("alice1", "bobby1:bob\r\n");
  Account("bobby1", "alice1:al\r\ndave01:da\r\n");
  Account("dave01", "bobby1:bob\r\n");
  auto alice = In(0, "alice1");
  auto dave = In(0, "dave01");
  auto bob = In(1, "bobby1");
  Settle(*bob);
  const std::vector<pid_t> database = DatabaseProcesses(dataDirectory);
  if (database.size() < 2) GTEST_SKIP() << "the database's processes are not ours to stop";
  for (pid_t p : database) ::kill(p, SIGSTOP);
  constexpr int Sent = int(Bound) + 4;
  Bytes flood;
  for (int i = 0; i < Sent; ++i) {
    const Bytes one = TextMessage("alice1", "bobby1", "m" + Number(i));
    flood.insert(flood.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(alice->Send(flood));
  server::ClusterAdmission& events = S(0).core->Cluster().Admission();
  const bool full = PumpUntil([&] { return events.InLink() == Bound && events.Waiting() == 1; }, 5000);
  // Another user leaves meanwhile: its 168 waits behind the sender's event.
  dave->Close();
  const bool departed = full && PumpUntil([&] { return events.Waiting() == 2; }, 5000);
  for (pid_t p : database) ::kill(p, SIGCONT);
  ASSERT_TRUE(full) << events.InLink() << " " << events.Waiting();
  EXPECT_TRUE(departed) << events.Waiting();
  Frames seen;
  while (seen.size() < size_t(Sent) + 1) {
    auto f = bob->Next(15000);
    ASSERT_TRUE(f) << "arrived " << seen.size();
    if (f->Code != 112 && f->Code != 251) seen.push_back(*f);
  }
  // As published: the messages in the link and the one waiting, the departure, then the
  // sender's later messages.
  std::vector<std::string> order;
  for (const Frame& f : seen) {
    const std::string body = Body(f);
    order.push_back(f.Code == MSG_FRIEND_OFFLINE ? "off " + Counted(f)
                                                 : f.Code == MSG_TEXT_MESSAGE ? body.substr(body.size() - 4)
                                                                              : "code " + std::to_string(f.Code));
  }
  std::vector<std::string> expected;
  for (int i = 0; i < Sent; ++i) {
    if (i == int(Bound) + 1) expected.push_back("off dave01");
    expected.push_back(Number(i));
  }
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace zul
