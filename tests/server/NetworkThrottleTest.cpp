// Many addresses of one network (here 100 of 127.0.7.0/24; loopback answers all of 127/8)
// are throttled as one: failed logins and connections that have not logged in.
#include <gtest/gtest.h>

#include "LiveServer.h"
#include "common/Tick.h"
#include "server/AddressPrefix.h"
#include "server/LoginThrottle.h"
#include "server/Metrics.h"

namespace zul {
namespace {
using namespace zul::client;
using test::LiveServer;
using test::PumpUntil;

TEST(AddressPrefix, AnIPv4TwentyFourAndAnIPv6SixtyFour) {
  EXPECT_EQ(AddressPrefix("192.0.2.7"), "192.0.2.0/24");
  EXPECT_EQ(AddressPrefix("2001:db8:1:2:aa:bb:cc:dd"), "2001:db8:1:2::/64");
  EXPECT_EQ(AddressPrefix("::1"), "::/64");
  EXPECT_EQ(AddressPrefix(""), "");
  EXPECT_EQ(AddressPrefix("not an address"), "");
}

struct NetworkCrowd {
  const char* Name;
  const char* Ini;
  bool LogsIn;       // each member sends one wrong login; otherwise it only stays connected
  int Served;        // members served before the network is held back
  const char* Line;  // logged once the network is
  server::Limit Limit;  // counted on /metrics for each one held back
};

class OneNetwork : public ::testing::TestWithParam<NetworkCrowd> {
 protected:
  static std::string From(int network, int host) {
    return "127.0." + std::to_string(network) + "." + std::to_string(host);
  }
  std::unique_ptr<Connection> Member(LiveServer& s, const std::string& from) {
    auto c = std::make_unique<Connection>();
    if (!c->Connect("127.0.0.1", s.Port(), test::Pump, from)) return nullptr;
    if (GetParam().LogsIn && !c->Send(Login("ghost01", "wrong"))) return nullptr;
    return c;
  }
  // Logging in: answered (107, as the id is unknown). Staying: still open.
  bool Served(Connection& c, int ms) {
    if (GetParam().LogsIn) {
      auto f = c.Next(ms);
      while (f && f->Code == 112) f = c.Next(ms);
      return f && f->Code == 107;
    }
    return !c.WaitClosed(ms);
  }
};

TEST_P(OneNetwork, HundredAddressesAreThrottledTogether) {
  const NetworkCrowd& crowd = GetParam();
  ManualTick tick{500000};
  LiveServer s("package", crowd.Ini);
  const auto refusals = [&] { return Metrics().LimitRefusals[size_t(crowd.Limit)].load(); };
  const uint64_t before = refusals();
  // All at once, each from an address of its own.
  std::vector<std::unique_ptr<Connection>> members;
  for (int host = 1; host <= 100; ++host) {
    members.push_back(Member(s, From(7, host)));
    ASSERT_TRUE(members.back());
  }
  // Time for every answer and every refusal; an answer held back never comes, the tick
  // standing still.
  PumpUntil([] { return false; }, 1500);
  int served = 0;
  for (auto& m : members) served += Served(*m, 5);
  EXPECT_EQ(served, crowd.Served) << "held back as one network";
  EXPECT_TRUE(s.LogContains(crowd.Line));
  EXPECT_GE(refusals() - before, uint64_t(100 - crowd.Served)) << "each one held back is counted";

  // Another network is not.
  auto neighbour = Member(s, From(8, 1));
  ASSERT_TRUE(neighbour);
  EXPECT_TRUE(Served(*neighbour, crowd.LogsIn ? 3000 : 500));
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, OneNetwork,
    ::testing::Values(
        // Checked up to one past the limit, as for one address.
        NetworkCrowd{"FailedLogins", "", true, 61,
                     "Login attempts from 127.0.7.0/24 are delayed: more than 60 failed in a minute",
                     server::Limit::FailedLoginsPerPrefixPerMinute},
        NetworkCrowd{"PendingConnections", "[Limits]\nPendingConnectionsPerPrefix=60\n", false, 60,
                     "Connection refused : 127.0.7.0/24 holds 60 connections that have not logged in",
                     server::Limit::PendingConnectionsPerPrefix}),
    [](const auto& info) { return std::string(info.param.Name); });

// However many addresses guess, the server checks no more passwords a second than its limit;
// the ones past it wait their turn and are then checked.
TEST(PasswordChecks, TheServerWideRateHoldsTheRestBack) {
  ManualTick tick{500000};
  LiveServer s("package", "[Limits]\nPasswordChecksPerSecond=4\n");
  s.AddAccount("alice", "secret1");
  std::vector<std::unique_ptr<Connection>> guessers;
  for (int host = 1; host <= 6; ++host) {
    guessers.push_back(std::make_unique<Connection>());
    ASSERT_TRUE(guessers.back()->Connect("127.0.0.1", s.Port(), test::Pump,
                                         "127.0." + std::to_string(host) + ".1"));
    ASSERT_TRUE(guessers.back()->Send(Login("alice", "wrong")));
  }
  auto answered = [&](int ms) {
    int n = 0;
    for (auto& g : guessers) {
      auto f = g->Next(ms);
      while (f && f->Code == 112) f = g->Next(ms);
      n += f && f->Code == 107;
    }
    return n;
  };
  EXPECT_EQ(answered(400), 4) << "a second's worth at once";
  EXPECT_EQ(s.core->Throttle().WaitingAnswers(), 2u);
  tick.Advance(250);
  EXPECT_EQ(answered(400), 1) << "then one every quarter second";
  tick.Advance(250);
  EXPECT_EQ(answered(400), 1);
}

}  // namespace
}  // namespace zul
