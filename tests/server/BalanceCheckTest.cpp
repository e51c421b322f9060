/*
 * Drives a live server's periodic balance check by moving a hand-held tick just past five seconds
 * and reading what each client is sent. Code 186 carries the running cost to a member who stays,
 * and code 125 tells one that it has left. The tests change a balance between two advances, so the
 * next check decides on the new value.
 */
#include <gtest/gtest.h>

#include "LiveServer.h"
#include "common/Tick.h"
#include "server/Services.h"

namespace zul {
namespace {
using namespace zul::client;
using test::CodesWithin;
using test::Contains;
using test::LiveServer;

// The five-second check that a member can still pay, on a hand-driven tick.
struct BalanceCheck : ::testing::Test {
  // Declared before the server, so the tick is in place before the server is built and outlives
  // it.
  ManualTick tick{2000000};
  LiveServer s{"service"};

  void SetUp() override { s.core->Services().Billing.SetPrices(1, 0, 0, 0); }
  std::unique_ptr<Connection> Account(const std::string& id) { return s.TableAccount(id); }
  OnlineUser& User(const std::string& id) { return *Follow(*s.State().LookupOnline(id)); }
  // The balance as stored and as the record holds it.
  void SetBalance(const std::string& id, Money coin) {
    // The store takes a difference, not a total: with 20 coins stored and 1 wanted it adds -19.
    // The id must be online, since the record is then set through User.
    s.core->Accounts().Wait([&](AccountStores& a) {
      Money stored = 0;
      a.Chosen().ReadCoin(id, stored);
      a.Chosen().AddCoin(id, coin - stored, accounts::BelowZero::Kept);
    });
    User(id).Balance = coin;
  }
};

TEST_F(BalanceCheck, PayPerUseAllowsCostEqualToTheBalance) {
  auto c = Account("payer01");
  ASSERT_TRUE(c->Send(MakeRoom("  r", 5, 0, 0, "")));
  ASSERT_TRUE(c->NextOf(100));
  c->Drain(100);
  tick.Advance(5001);
  auto cost = c->NextOf(186);
  ASSERT_TRUE(cost);
  EXPECT_EQ(cost->I64(0), OneCoin) << "the first started minute";
  SetBalance("payer01", OneCoin);
  tick.Advance(5001);
  ASSERT_TRUE(c->NextOf(186)) << "cost equal to the balance still stays";
  // With OneCoin at 10000 units this leaves 9999, one unit short of the cost. All three checks
  // fall within the first minute, so the cost itself has not moved.
  SetBalance("payer01", OneCoin - 1);
  tick.Advance(5001);
  auto left = c->NextOf(125);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->I64(0), 0);
  EXPECT_EQ(User("payer01").RoomNo, 0);
}

TEST_F(BalanceCheck, HostPayingRoomIsCheckedByTheHostAloneAndStrictly) {
  auto host = Account("host001");
  auto guest = Account("guest01");
  ASSERT_TRUE(host->Send(MakeRoom("  r", 5, 0, 1, "")));
  ASSERT_TRUE(host->NextOf(100));
  ASSERT_TRUE(guest->Send(EnterRoom(1, "")));
  ASSERT_TRUE(guest->NextOf(101));
  host->Drain(100);
  guest->Drain(100);
  tick.Advance(5001);
  ASSERT_TRUE(host->NextOf(186));
  // Looked at only after the host's 186 has come, so the check has already run.
  EXPECT_FALSE(Contains(CodesWithin(*guest, 300), 186)) << "guests never get the running cost";
  // Two members' first minutes cost 1 coin: a balance of exactly that is not enough.
  SetBalance("host001", OneCoin);
  tick.Advance(5001);
  auto left = host->NextOf(125);
  ASSERT_TRUE(left);
  EXPECT_EQ(User("guest01").RoomNo, 0);
  EXPECT_EQ(User("host001").RoomNo, 0);
  EXPECT_TRUE(s.LogContains("Exit Room execute : host001 "));
}

TEST(BalanceCheckPackage, PricesOfZeroKeepEveryoneIn) {
  ManualTick tick{3000000};
  LiveServer s;
  s.AddAccount("alice", "secret1");
  auto c = s.LoggedIn("alice");
  ASSERT_TRUE(c->Send(MakeRoom("  r", 5, 0, 0, "")));
  ASSERT_TRUE(c->NextOf(100));
  // A second round shows that a zero cost is still reported at each check and the member stays.
  for (int i = 0; i < 2; ++i) {
    tick.Advance(5001);
    auto cost = c->NextOf(186);
    ASSERT_TRUE(cost);
    EXPECT_EQ(cost->I64(0), 0);
  }
}

}  // namespace
}  // namespace zul
