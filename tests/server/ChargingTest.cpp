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
