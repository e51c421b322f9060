// Two paths moving one balance: the payer of a host-paying room adds coins (201 or 203) and,
// while the credit is still on the store thread, a guest leaves (103), which stores the
// payer's balance too. The stored balance must be what the payer was told, round after
// round, on each store.
#include <gtest/gtest.h>

#include "LiveServer.h"
#include "StoreGate.h"
#include "accounts/AccountStoreSupport.h"
#include "accounts/SelectedAccountStore.h"
#include "server/Services.h"

namespace zul {
namespace {
using namespace zul::client;
using test::LiveServer;
using test::PumpUntil;

enum class Store { Sqlite, Postgres, RecordFile };
enum class Refill { Ticket, Order };
struct Case {
  Store store;
  Refill refill;
};

// The store's enum value is the index here, so the array must keep the order of Store: RecordFile
// is 2, and with Refill::Order the case is called RecordFileOrder.
std::string Name(const ::testing::TestParamInfo<Case>& info) {
  const char* store[] = {"Sqlite", "Postgres", "RecordFile"};
  return std::string(store[int(info.param.store)]) +
         (info.param.refill == Refill::Ticket ? "Ticket" : "Order");
}

using test::StoreGate;

class CoinRace : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string extra;
    if (GetParam().store == Store::Postgres) {
      std::string why;
      // The scratch database has to exist before the server starts, because its settings go into
      // the server's configuration text. When it can't be created, the skip leaves SetUp with s
      // still null and the test body doesn't run.
      if (!scratch.Create(testing::Backend::Postgres, why)) GTEST_SKIP() << why;
      const DatabaseSettings& d = scratch.Settings();
      extra = "[Database]\nDriver=postgres\nHost=" + d.Host.toStdString() +
              "\nPort=" + std::to_string(d.Port) + "\nUser=" + d.User.toStdString() +
              "\nName=" + d.Name.toStdString() + "\n";
    }
    s = std::make_unique<LiveServer>("service", extra);
    s->core->Services().Billing.SetPrices(1, 0, 0, 0);
    if (GetParam().store == Store::RecordFile) {
      // Logins on user.qdb; the coins of its accounts live on the account table.
      s->core->Accounts().Wait([](AccountStores& a) {
        a.Selected->Select(*a.File);
        a.File->Table().SetLimit(50);
        // Each id is needed in both stores: logins go to the selected record file, while Stored
        // reads the account table.
        for (const char* id : {"payer01", "guest01"}) {
          a.File->AddAccount(id, "secret1", "nic");
          a.Table->CreateAccount(id, "secret1", "");
        }
      });
      payer = s->LoggedIn("payer01");
      guest = s->LoggedIn("guest01");
    } else {
      payer = s->TableAccount("payer01");
      guest = s->TableAccount("guest01");
    }
    ASSERT_TRUE(payer && guest);
    ASSERT_TRUE(payer->Send(MakeRoom("  r", 5, 0, 1, "")));
    ASSERT_TRUE(payer->NextOf(100));
  }

  // A result of -1 means ReadCoin set no balance, which can't pass for a told one.
  Money Stored(const std::string& id) {
    Money coin = -1;
    s->core->Accounts().Wait([&](AccountStores& a) { a.Table->ReadCoin(id, coin); });
    return coin;
  }
  Bytes RefillMessage() {
    if (GetParam().refill == Refill::Ticket) return RedeemTicket("5820367253085");
    const uint8_t key[5] = {9, 200, 3, 77, 254};
    return CreditOrder(ScrambleOrder("payer01\nVisa\nKim Su\n1\n12/07\n4929123456781234", key));
  }

  // Members are destroyed in reverse order, so the connections go first, then the server, and the
  // database it uses last.
  testing::ScratchDatabase scratch;
  std::unique_ptr<LiveServer> s;
  std::unique_ptr<Connection> payer, guest;
};

TEST_P(CoinRace, TheStoredBalanceIsWhatThePayerWasTold) {
  const Money credit = GetParam().refill == Refill::Ticket ? 10 * OneCoin : OneCoin;
  Money told = 0;
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(guest->Send(EnterRoom(1, "")));
    ASSERT_TRUE(guest->NextOf(101)) << round;
    {
      // The refill and the leave are both sent while the gate stands; their answers are read only
      // after the block has ended it.
      StoreGate slowStore(s->core->Accounts());
      ASSERT_TRUE(payer->Send(RefillMessage()));
      // The condition is never true, so this just runs the loop for the full wait. The two
      // messages travel on separate connections with no order between them, and the pause gives
      // the refill its head start.
      PumpUntil([] { return false; }, 2);
      ASSERT_TRUE(guest->Send(ExitRoom()));
      // Waits for the server's own state to show the guest out of the room, so the leave has been
      // handled before the gate goes.
      ASSERT_TRUE(PumpUntil([&] {
        const OnlineUser* g = Follow(*s->State().LookupOnline("guest01"));
        return g && g->RoomNo == 0;
      })) << round;
    }
    auto answer = payer->NextOf(202);
    ASSERT_TRUE(answer) << round;
    ASSERT_TRUE(guest->NextOf(125)) << round;
    // Round 0 has no earlier balance to compare with; the sum after the loop covers it.
    if (round > 0) EXPECT_EQ(answer->I64(0), told + credit) << round;
    told = answer->I64(0);
    // Both answers are in by now. With a ticket in round 0 the payer goes from 20 to 30 coins; a
    // leave that stored the balance from before the credit would put 20 back here.
    ASSERT_EQ(Stored("payer01"), told) << "round " << round;
    EXPECT_EQ(Follow(*s->State().LookupOnline("payer01"))->Balance, told) << round;
  }
  // From 20 coins, 50 tickets of 10 give 520 and 50 orders of 1 give 70, so a credit lost or
  // doubled in any round shows.
  EXPECT_EQ(told, 20 * OneCoin + 50 * credit);
}

INSTANTIATE_TEST_SUITE_P(Stores, CoinRace,
                         ::testing::Values(Case{Store::Sqlite, Refill::Ticket},
                                           Case{Store::Sqlite, Refill::Order},
                                           Case{Store::Postgres, Refill::Ticket},
                                           Case{Store::Postgres, Refill::Order},
                                           Case{Store::RecordFile, Refill::Ticket},
                                           Case{Store::RecordFile, Refill::Order}),
                         Name);

}  // namespace
}  // namespace zul
