// Charges and credits on two instances at once: users charged for rooms on one instance while
// others refill (tickets of the shared table, card orders) on another, then the two groups
// change instances. Every balance told and stored is the start plus the credits less the
// charges, exactly.
#include <gtest/gtest.h>

#include <QDate>

#include <map>

#include "ClusterFixture.h"
#include "accounts/AccountStore.h"
#include "accounts/TicketBatch.h"
#include "server/Services.h"
#include "server/StoreOperations.h"

namespace zul {
namespace {
using namespace zul::cluster_test;

constexpr Money StartCoins = 1000 * OneCoin;
constexpr Money TicketCoins = 10 * OneCoin;
constexpr Money OrderCoins = OneCoin;
constexpr Money RoomMinute = OneCoin;

class ClusterMoney : public Cluster {
 protected:
  void Funded(const std::string& id) {
    Account(id);
    S(0).core->Accounts().Wait([&](AccountStores& a) {
      a.Table->AddCoin(id, StartCoins - 20 * OneCoin, accounts::BelowZero::Kept);
    });
  }
  std::vector<std::string> ApprovedCodes(int count) {
    accounts::TicketBatch batch;
    batch.Generate(count, "MONEY", "010", QDate::currentDate());
    bool done = false;
    S(2).core->StoreOperations().ApproveTickets(batch.Codes(), [&](TicketApproval a, const QString& error) {
      EXPECT_TRUE(error.isEmpty()) << error.toStdString();
      EXPECT_EQ(a.Added, count);
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done; }, 15000));
    return batch.Codes();
  }
};

Bytes Order(const std::string& id) {
  const uint8_t key[5] = {9, 200, 3, 77, 254};
  return CreditOrder(ScrambleOrder(id + "\nVisa\nKim Su\n1\n12/07\n4929123456781234", key));
}

TEST_F(ClusterMoney, ChargesOnOneInstanceAndCreditsOnAnotherSumExactly) {
  for (auto& s : servers) s->core->Services().Billing.SetPrices(1, 0, 0, 0);
  const std::vector<std::string> charged{"payer1", "payer2"}, refilled{"refil1", "refil2"};
  std::map<std::string, Money> expected;
  for (const auto* group : {&charged, &refilled})
    for (const std::string& id : *group) Funded(id), expected[id] = StartCoins;
  constexpr int Rounds = 4, Rooms = 10, Refills = 10;
  std::vector<std::string> codes = ApprovedCodes(Rounds * 2 * Refills);

  for (int round = 0; round < Rounds; ++round) {
    // The groups change instances every round: a balance charged on one is refilled on the other.
    const auto& inRooms = round % 2 ? refilled : charged;
    const auto& refilling = round % 2 ? charged : refilled;
    const size_t roomSide = round % 2, refillSide = 1 - roomSide;
    std::vector<std::unique_ptr<Connection>> payers, refillers;
    for (const std::string& id : inRooms) payers.push_back(In(roomSide, id));
    for (const std::string& id : refilling) refillers.push_back(In(refillSide, id));

    // Everything sent before anything is read, on both instances at once.
    for (auto& c : payers) {
      Bytes burst;
      for (int i = 0; i < Rooms; ++i) {
        const Bytes make = MakeRoom("  r", 5, 0, 0, ""), exit = ExitRoom();
        burst.insert(burst.end(), make.begin(), make.end());
        burst.insert(burst.end(), exit.begin(), exit.end());
      }
      // The last room is left by the disconnect.
      const Bytes last = MakeRoom("  r", 5, 0, 0, "");
      burst.insert(burst.end(), last.begin(), last.end());
      ASSERT_TRUE(c->Send(burst));
    }
    for (size_t u = 0; u < refillers.size(); ++u) {
      Bytes burst;
      for (int i = 0; i < Refills; ++i) {
        const Bytes refill = i % 2 ? Order(refilling[u]) : RedeemTicket(codes.back());
        if (i % 2 == 0) codes.pop_back();
        burst.insert(burst.end(), refill.begin(), refill.end());
      }
      ASSERT_TRUE(refillers[u]->Send(burst));
    }
    for (size_t u = 0; u < refillers.size(); ++u) {
      Money& balance = expected[refilling[u]];
      for (int i = 0; i < Refills; ++i) {
        auto told = refillers[u]->NextOf(202, 15000);
        ASSERT_TRUE(told) << refilling[u] << " round " << round << " refill " << i;
        balance += i % 2 ? OrderCoins : TicketCoins;
        // Charges of the round before, on the other instance, are in it.
        EXPECT_EQ(told->I64(0), balance) << refilling[u] << " round " << round << " refill " << i;
      }
    }
    for (size_t u = 0; u < payers.size(); ++u) {
      for (int i = 0; i < Rooms; ++i) {
        ASSERT_TRUE(payers[u]->NextOf(100, 15000)) << inRooms[u] << " round " << round;
        ASSERT_TRUE(payers[u]->NextOf(125, 15000)) << inRooms[u] << " round " << round;
      }
      ASSERT_TRUE(payers[u]->NextOf(100, 15000)) << inRooms[u] << " round " << round;
      expected[inRooms[u]] -= (Rooms + 1) * RoomMinute;
    }
    payers.clear();
    refillers.clear();
    // Every session gone before the groups log in on the other side.
    ASSERT_TRUE(PumpUntil([&] { return Sql("SELECT count(*) FROM ZUL_SESSIONS") == 0; }, 15000)) << round;
    for (size_t i = 0; i < servers.size(); ++i)
      for (const auto* group : {&charged, &refilled})
        for (const std::string& id : *group)
          ASSERT_TRUE(PumpUntil([&] { return !S(i).core->Cluster().Elsewhere(id); }, 5000)) << id << " on " << i;
  }
  Money total = 0, stored = 0;
  for (const auto& [id, coins] : expected) {
    EXPECT_EQ(Coins(id), coins) << id;
    total += coins;
    stored += Coins(id);
  }
  EXPECT_EQ(stored, total);
  EXPECT_EQ(total, 4 * StartCoins + Rounds * 2 * (Refills / 2) * (TicketCoins + OrderCoins) -
                       Rounds * 2 * (Rooms + 1) * RoomMinute);
}

}  // namespace
}  // namespace zul
