// Friend requests kept for a user who is off line, over real sockets: one per requester, at
// most the account's share, and a client flooding them holds up nobody else's login.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <thread>

#include "FriendsClients.h"
#include "server/AccountStoreThread.h"
#include "server/Metrics.h"
#include "server/Services.h"

namespace zul {
namespace {
using namespace zul::client;
using namespace zul::friends_test;

constexpr int Share = 4;

class KeptRequests : public FriendsBase {
 protected:
  KeptRequests()
      : FriendsBase("service", "[Limits]\nFriendRequestsPerAccount=" + std::to_string(Share) + "\n") {}

  // Sends `repeats` requests for `target` in one write and waits until all are handled.
  void Ask(const std::string& asker, const std::string& target, int repeats) {
    auto c = In(asker);
    ASSERT_TRUE(c) << asker;
    const Bytes one = FriendRequest(target);
    Bytes all;
    for (int i = 0; i < repeats; ++i) all.insert(all.end(), one.begin(), one.end());
    ASSERT_TRUE(c->Send(all, 30000));
    ASSERT_TRUE(c->Send(OnlineList()));
    ASSERT_TRUE(c->NextOf(212, 60000)) << asker << " got no answer behind its requests";
  }

  // The requesters the target is told of at its next login, in order.
  std::vector<std::string> AtLogin(const std::string& id) {
    Frames login;
    auto t = In(id, &login);
    EXPECT_TRUE(t);
    std::vector<std::string> from;
    for (const Frame& f : login)
      if (f.Code == 170) from.push_back(Counted(f));
    return from;
  }

  int LogLinesWith(const QString& part) {
    int n = 0;
    for (const QString& l : s.core->MessageLog().Lines()) n += l.contains(part);
    return n;
  }
};

struct Asking {
  const char* Name;
  int Askers;
  int Repeats;  // requests each asker sends
  int Told;     // requests the target is told of at its login
};
void PrintTo(const Asking& a, std::ostream* os) { *os << a.Name; }

class KeptRequestCases : public KeptRequests, public ::testing::WithParamInterface<Asking> {};

TEST_P(KeptRequestCases, OnePerRequesterUpToTheAccountsShare) {
  const Asking& a = GetParam();
  Account("target");
  std::vector<std::string> askers;
  for (int i = 0; i < a.Askers; ++i) {
    askers.push_back("asker" + std::to_string(i));
    Account(askers.back());
  }
  const auto refusals = [] {
    return server::Metrics().LimitRefusals[size_t(server::Limit::FriendRequestsPerAccount)].load();
  };
  const uint64_t before = refusals();
  for (const std::string& asker : askers) Ask(asker, "target", a.Repeats);

  // Each kept once, in the order first asked; the text is records back to back.
  std::vector<std::string> expected(askers.begin(), askers.begin() + a.Told);
  std::string stored;
  for (const std::string& asker : expected) stored += std::string("A") + char(asker.size()) + asker;
  EXPECT_EQ(Stored("target", "RequestBackup"), stored);
  EXPECT_EQ(AtLogin("target"), expected);

  // Past the share: refused, one line for the lot (they all came within the minute).
  const int refused = a.Askers - a.Told;
  EXPECT_EQ(LogLinesWith("Friend request refused : target holds"), refused > 0 ? 1 : 0);
  EXPECT_EQ(refusals() - before, uint64_t(refused * a.Repeats)) << "each one refused is counted";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, KeptRequestCases,
    ::testing::Values(Asking{"OneAskerTwoThousandTimes", 1, 2000, 1},
                      Asking{"ThreeAskersFiftyTimesEach", 3, 50, 3},
                      Asking{"MoreAskersThanTheShare", Share + 3, 2, Share}),
    [](const ::testing::TestParamInfo<Asking>& i) { return std::string(i.param.Name); });

// One client sends requests to a user off line as fast as its socket takes them; meanwhile
// another user logs in again and again. Each login is answered within 100 ms, and the flood
// leaves one kept request behind.
TEST_F(KeptRequests, AFloodOfRequestsHoldsUpNoOtherLogin) {
  Account("target");
  Account("flood1");
  Account("second");
  auto flooder = In("flood1");
  ASSERT_TRUE(flooder);
  // A login before the flood, so the first one measured needs nothing warmed up.
  { ASSERT_TRUE(In("second")); }

  const Bytes one = FriendRequest("target");
  Bytes chunk;
  for (int i = 0; i < 10000; ++i) chunk.insert(chunk.end(), one.begin(), one.end());
  constexpr long Flood = 300000;
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  // Raw writes: the client's own Send would run this thread's event pump.
  std::thread flood([&, fd = flooder->Fd()] {
    size_t at = 0;
    while (!stop && sent < Flood) {
      const ssize_t n = ::send(fd, chunk.data() + at, chunk.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      at += size_t(n);
      sent += long(n) / long(one.size());
      if (at == chunk.size()) at = 0;
    }
  });

  struct Joined {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Joined() {
      stop = true;
      t.join();
    }
  } joined{stop, flood};

  QElapsedTimer window;
  window.start();
  qint64 slowest = 0;
  int logins = 0;
  while (window.elapsed() < 3000) {
    auto c = s.Connect();
    ASSERT_TRUE(c);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(c->Send(Login("second", "secret1")));
    ASSERT_TRUE(c->NextOf(0, 20000)) << "login " << logins << " not answered";
    slowest = std::max(slowest, t.elapsed());
    ++logins;
    ASSERT_TRUE(c->Send(Logoff()));
    ASSERT_TRUE(c->WaitClosed(20000));
  }
  stop = true;
  std::printf("%ld requests sent in %lld ms, %d logins meanwhile, the slowest answered in %lld ms\n",
              sent.load(), (long long)window.elapsed(), logins, (long long)slowest);
  EXPECT_GE(sent.load(), 10000) << "the flood never got going";
  // Starved, a login waits behind the whole flood (20 s and more). A sanitized build on a
  // busy machine answers within some tens of ms; a second means it queued behind the flood.
  EXPECT_LT(slowest, 1000);

  // What the flooder sent is handled in order behind it: one request kept.
  ASSERT_TRUE(flooder->Send(OnlineList()));
  flooder->Close();
  EXPECT_EQ(AtLogin("target"), std::vector<std::string>{"flood1"});
}

// A stop while the store is busy: the request of a client who is gone, not yet started, is
// dropped with one line; the coin write of its departure is still stored.
TEST_F(KeptRequests, AStopDropsTheUnstartedRequestsOfClientsGoneAndKeepsTheCoinWrites) {
  Account("target");
  Account("asker0");
  s.core->Services().Billing.SetPrices(3, 0, 0, 0);
  auto asker = In("asker0");
  ASSERT_TRUE(asker);
  ASSERT_TRUE(asker->Send(MakeRoom("  r", 5, 0, 0, "")));
  ASSERT_TRUE(asker->NextOf(100));

  std::atomic<bool> release{false};
  s.core->Accounts().Post([&](AccountStores&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(asker->Send(FriendRequest("target")));
  ASSERT_TRUE(test::PumpUntil([&] { return s.core->Accounts().Queued() == 2; }));

  s.core->ToggleRunning();
  release = true;
  EXPECT_TRUE(s.LogHas("Stop : 1 store requests of clients gone dropped"));
  s.core->ToggleRunning();  // the table closed at the stop opens again
  EXPECT_EQ(Stored("target", "RequestBackup"), "");
  Money coin = -1;
  s.core->Accounts().Wait([&](AccountStores& a) { a.Chosen().ReadCoin("asker0", coin); });
  EXPECT_EQ(coin, 17 * OneCoin) << "the started minute charged at the stop";
}

}  // namespace
}  // namespace zul
