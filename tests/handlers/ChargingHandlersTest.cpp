// Charging through the handlers: the minutes a room's leaver pays, who pays in a host-paying
// room, and a coin write the store refuses. The service type charges; the tick is by hand.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <optional>

#include "HandlerRig.h"
#include "accounts/AccountStore.h"
#include "accounts/SqlAccountStore.h"
#include "common/Tick.h"
#include "server/Billing.h"
#include "server/StoreOperations.h"
#include "state/OnlineUser.h"
#include "state/ServerState.h"

namespace zul::test {
namespace {
using namespace zul::client;

struct Charging : ::testing::Test {
  ManualTick tick{1000000};
  HandlerRig rig{"service"};

  Money Stored(const std::string& id) {
    Money coin = -1;
    rig.Store([&](server::AccountStores& a) { a.Chosen().ReadCoin(id, coin); });
    return coin;
  }
  // The balance the leave-room reply (125) tells.
  Money Leave(FakeSession& s) {
    if (!s.Send(ExitRoom())) return -1;
    const ReceivedList got = s.Take();
    const Received* left = got.Find(125);
    EXPECT_TRUE(left) << got;
    return left ? left->Frame.I64(0) : -1;
  }
  void Make(FakeSession& s, uint8_t hostPays = 0) {
    ASSERT_TRUE(s.Send(MakeRoom("  r", 5, 0, hostPays, "")));
    ASSERT_TRUE(s.Take().Has(100));
  }
  void FullDisk(bool full) {
    rig.Store([full](server::AccountStores& a) {
      QSqlQuery q(a.Table->Database());
      ASSERT_TRUE(q.exec(full ? "CREATE TRIGGER full BEFORE UPDATE OF Coin ON VUSERS "
                                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"
                              : "DROP TRIGGER full"));
    });
  }
};

TEST_F(Charging, EachStartedMinuteIsCharged) {
  rig.Services().Billing.SetPrices(2, 0, 0, 0);
  auto c = rig.LoggedIn("payer01");
  for (auto [ms, left] : {std::pair{59000u, 18}, std::pair{60000u, 14}}) {
    Make(*c);
    tick.Advance(ms);
    EXPECT_EQ(Leave(*c), left * OneCoin) << ms;
    EXPECT_EQ(Stored("payer01"), left * OneCoin) << ms;
  }
}

// The view line shows the charge and the balance exactly, as coins.
TEST_F(Charging, TheChargeLineShowsExactCoins) {
  rig.Services().Billing.SetPrices(0.1f, 0, 0, 0);
  auto c = rig.LoggedIn("payer01");
  Make(*c);
  tick.Advance(1000);
  Leave(*c);
  EXPECT_TRUE(rig.LogContains("Charge : 0.1 :19.9"));
}

TEST_F(Charging, HostPaysForTheGuestsWhoPayNothing) {
  rig.Services().Billing.SetPrices(1, 0, 0, 0);
  auto host = rig.LoggedIn("host001");
  auto guest = rig.LoggedIn("guest01");
  Make(*host, 1);
  ASSERT_TRUE(guest->Send(EnterRoom(1, "")));
  ASSERT_TRUE(guest->Take().Has(101));
  tick.Advance(80000);
  guest->User().RoomMs = 80000;  // as its last balance check had it
  EXPECT_EQ(Leave(*guest), 20 * OneCoin);
  EXPECT_EQ(rig.State().RoomAt(1)->GuestMs, 80000u);
  // 80 s of the host and 80 s of the guest: three started minutes.
  EXPECT_EQ(Leave(*host), 17 * OneCoin);
  EXPECT_EQ(Stored("host001"), 17 * OneCoin);
  EXPECT_EQ(Stored("guest01"), 20 * OneCoin);
}

TEST_F(Charging, ACoinWriteTheStoreRefusesIsLoggedAndNeverToldToTheClient) {
  rig.Services().Billing.SetPrices(2, 0, 0, 0);
  auto c = rig.LoggedIn("payer01");
  Make(*c);
  FullDisk(true);  // every change of a balance fails in the database itself
  tick.Advance(30000);
  EXPECT_EQ(Leave(*c), 20 * OneCoin) << "the figure the table holds, not 18";
  EXPECT_EQ(Stored("payer01"), 20 * OneCoin);
  EXPECT_EQ(c->User().Balance, 20 * OneCoin);
  EXPECT_TRUE(rig.LogContains("Charge of 2 coins for payer01 not stored; the balance stays 20"));

  // With room on the disk again the next charge is stored and told as it is.
  FullDisk(false);
  Make(*c);
  tick.Advance(30000);
  EXPECT_EQ(Leave(*c), 18 * OneCoin);
  EXPECT_EQ(Stored("payer01"), 18 * OneCoin);
}

// An operator's balance reaches the record of the user on line as the table stored it, from
// the grid (the figure it showed, before a charge of 3 was stored) and from ctl (none shown).
TEST_F(Charging, ABalanceTheOperatorSetsIsTakenByTheUserOnLine) {
  auto c = rig.LoggedIn("payer01");
  struct Case {
    const char* what;
    std::optional<Money> shown;
    Money stored;
  } cases[] = {
      {"the grid", 20 * OneCoin, 47 * OneCoin},
      {"ctl", std::nullopt, 50 * OneCoin},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Money was = Stored("payer01");
    rig.Store([was](server::AccountStores& a) {
      a.Table->AddCoin("payer01", 20 * OneCoin - was, accounts::BelowZero::Kept);
      a.Table->AddCoin("payer01", -3 * OneCoin, accounts::BelowZero::Kept);
    });
    std::optional<std::optional<Money>> answered;
    rig.Core().StoreOperations().SaveTableRow(
        "payer01", {{accounts::AccountRowCoin, QString("50")}}, k.shown,
        [&](std::optional<Money> coin, const QString& error) {
          EXPECT_TRUE(error.isEmpty()) << error.toStdString();
          answered = coin;
        });
    QElapsedTimer t;
    t.start();
    while (!answered && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, k.stored);
    EXPECT_EQ(Stored("payer01"), k.stored);
    EXPECT_EQ(c->User().Balance, k.stored);
    Make(*c);
    EXPECT_EQ(Leave(*c), k.stored);
  }
}

}  // namespace
}  // namespace zul::test
