#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSqlQuery>
#include <algorithm>

#include "LiveServer.h"
#include "common/Tick.h"
#include "server/AccountStoreThread.h"
#include "server/Services.h"

namespace zul {
namespace {
using namespace zul::client;
using test::LiveServer;
using test::PumpUntil;

// The service type charges each started minute; the tick is driven by hand.
struct Charging : ::testing::Test {
  ManualTick tick{1000000};
  LiveServer s{"service"};

  std::unique_ptr<Connection> Account(const std::string& id) { return s.TableAccount(id); }
  Money Stored(const std::string& id) {
    Money coin = -1;
    // Behind the coin writes already queued.
    s.core->Accounts().Wait([&](server::AccountStores& a) { a.Chosen().ReadCoin(id, coin); });
    return coin;
  }
};

TEST_F(Charging, EachStartedMinuteIsCharged) {
  s.core->Services().Billing.SetPrices(2, 0, 0, 0);
  auto c = Account("payer01");
  for (auto [ms, left] : {std::pair{59000u, 18}, std::pair{60000u, 14}}) {
    ASSERT_TRUE(c->Send(MakeRoom("  r", 5, 0, 0, "")));
    ASSERT_TRUE(c->NextOf(100));
    tick.Advance(ms);
    ASSERT_TRUE(c->Send(ExitRoom()));
    auto left_ = c->NextOf(125);
    ASSERT_TRUE(left_);
    EXPECT_EQ(left_->I64(0), left * OneCoin) << ms;
    EXPECT_EQ(Stored("payer01"), left * OneCoin) << ms;
  }
}

// The view line shows the charge and the balance exactly, as coins.
TEST_F(Charging, TheChargeLineShowsExactCoins) {
  s.core->Services().Billing.SetPrices(0.1f, 0, 0, 0);
  auto c = Account("payer01");
  ASSERT_TRUE(c->Send(MakeRoom("  r", 5, 0, 0, "")));
  ASSERT_TRUE(c->NextOf(100));
  tick.Advance(1000);
  ASSERT_TRUE(c->Send(ExitRoom()));
  ASSERT_TRUE(c->NextOf(125));
  EXPECT_TRUE(s.LogHas("Charge : 0.1 :19.9"));
}

TEST_F(Charging, HostPaysForTheGuestsWhoPayNothing) {
  s.core->Services().Billing.SetPrices(1, 0, 0, 0);
  auto host = Account("host001");
  auto guest = Account("guest01");
  ASSERT_TRUE(host->Send(MakeRoom("  r", 5, 0, 1, "")));
  ASSERT_TRUE(host->NextOf(100));
  ASSERT_TRUE(guest->Send(EnterRoom(1, "")));
  ASSERT_TRUE(guest->NextOf(101));
  OnlineUser& g = *Follow(*s.State().LookupOnline("guest01"));
  tick.Advance(80000);
  g.RoomMs = 80000;  // as its last balance check had it
  ASSERT_TRUE(guest->Send(ExitRoom()));
  EXPECT_EQ(guest->NextOf(125)->I64(0), 20 * OneCoin);
  EXPECT_EQ(s.State().RoomAt(1)->GuestMs, 80000u);
  ASSERT_TRUE(host->Send(ExitRoom()));
  // 80 s of the host and 80 s of the guest: three started minutes.
  EXPECT_EQ(host->NextOf(125)->I64(0), 17 * OneCoin);
  EXPECT_EQ(Stored("host001"), 17 * OneCoin);
  EXPECT_EQ(Stored("guest01"), 20 * OneCoin);
}

TEST_F(Charging, ACoinWriteTheStoreRefusesIsLoggedAndNeverToldToTheClient) {
  s.core->Services().Billing.SetPrices(2, 0, 0, 0);
  auto c = Account("payer01");
  ASSERT_TRUE(c->Send(MakeRoom("  r", 5, 0, 0, "")));
  ASSERT_TRUE(c->NextOf(100));
  // The disk is full: every change of a balance fails in the database itself.
  s.core->Accounts().Wait([](server::AccountStores& a) {
    QSqlQuery q(a.Table->Database());
    ASSERT_TRUE(q.exec("CREATE TRIGGER full BEFORE UPDATE OF Coin ON VUSERS "
                       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  });
  tick.Advance(30000);
  ASSERT_TRUE(c->Send(ExitRoom()));
  auto left = c->NextOf(125);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->I64(0), 20 * OneCoin) << "the figure the table holds, not 18";
  EXPECT_EQ(Stored("payer01"), 20 * OneCoin);
  EXPECT_EQ(Follow(*s.State().LookupOnline("payer01"))->Balance, 20 * OneCoin);
  EXPECT_TRUE(s.LogHas("Charge of 2 coins for payer01 not stored; the balance stays 20"));

  // With room on the disk again the next charge is stored and told as it is.
  s.core->Accounts().Wait([](server::AccountStores& a) {
    QSqlQuery q(a.Table->Database());
    ASSERT_TRUE(q.exec("DROP TRIGGER full"));
  });
  ASSERT_TRUE(c->Send(MakeRoom("  r", 5, 0, 0, "")));
  ASSERT_TRUE(c->NextOf(100));
  tick.Advance(30000);
  ASSERT_TRUE(c->Send(ExitRoom()));
  EXPECT_EQ(c->NextOf(125)->I64(0), 18 * OneCoin);
  EXPECT_EQ(Stored("payer01"), 18 * OneCoin);
}

TEST(Prices, SetPricesRoundsHalfToEvenAndStoresThem) {
  LiveServer s("service");
  s.core->Services().Billing.SetPrices(1.5f, 0.00005f, 0.00015f, 2.25f);
  EXPECT_EQ(s.State().Prices, (std::array<Money, 4>{15000, 0, 2, 22500}));
  std::array<Money, 4> stored{};
  s.core->Prices().ReadPrices(stored);
  EXPECT_EQ(stored, s.State().Prices);
}

TEST(Prices, PackageStartZeroesThePricesForTheRun) {
  LiveServer s("package");
  EXPECT_EQ(s.State().Prices, (std::array<Money, 4>{}));
}

// Rooms made one after another in one burst: each leaves the last one, charged and written.
// The maker is read only as fast as those writes are stored, so the store never holds more
// than one command's work of it, and every write is there at the end.
TEST_F(Charging, ABurstOfRoomsLeftWaitsForEachCoinWrite) {
  s.core->Services().Billing.SetPrices(0, 0, 0, 0);
  auto c = Account("payer01");
  const Bytes one = MakeRoom("  r", 5, 0, 0, "");
  Bytes burst;
  for (int i = 0; i < 2000; ++i) burst.insert(burst.end(), one.begin(), one.end());
  ASSERT_TRUE(c->Send(burst, 30000));
  ASSERT_TRUE(c->Send(OnlineList()));
  size_t most = 0;
  bool answered = false;
  QElapsedTimer t;
  t.start();
  while (!answered && t.elapsed() < 60000) {
    const server::AccountStoreThread& store = s.core->Accounts();
    most = std::max(most, store.Queued() + store.Waiting());
    test::Pump();  // a short wait for the client may not reach the server's events
    if (auto f = c->Next(1)) answered = f->Code == 212;
  }
  ASSERT_TRUE(answered);
  EXPECT_LE(most, 2u) << "a coin write and the wait behind it";
  EXPECT_EQ(Stored("payer01"), 20 * OneCoin);
}

}  // namespace
}  // namespace zul
