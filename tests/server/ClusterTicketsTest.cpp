// Tickets on a cluster: the files are imported once, and a code redeemed on two instances at
// once is credited once.
#include <gtest/gtest.h>

#include "ClusterFixture.h"

namespace zul {
namespace {
using namespace zul::cluster_test;

// The balance a 202 reports; -2 for the refusal (a 132), -1 for nothing.
Money Redeem(Connection& c) {
  for (;;) {
    auto f = c.Next(15000);
    if (!f) return -1;
    if (f->Code == 202) return f->I64(0);
    if (f->Code == 132) return -2;
  }
}

TEST_F(Cluster, TheFirstStartImportsTheTicketFilesOnce) {
  ASSERT_TRUE(PumpUntil([&] { return LogsWith("imported into ZUL_TICKETS once: 1 tickets, 1 used") > 0; }));
  EXPECT_EQ(LogsWith("imported into ZUL_TICKETS"), 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_TICKETS WHERE UsedBy IS NULL AND Coins = 50"), 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_TICKETS WHERE UsedBy IS NOT NULL"), 1);
  // A later start of an instance imports nothing again.
  servers[2].reset();
  servers[2] = Start("three");
  EXPECT_EQ(LogsWith("imported into ZUL_TICKETS"), 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_TICKETS"), 2);
  Account("alice1");
  auto c = In(1, "alice1");
  ASSERT_TRUE(c->Send(RedeemTicket("FffQWEDNABCRT020")));
  EXPECT_EQ(Redeem(*c), -2);  // used before the cluster
  ASSERT_TRUE(c->Send(RedeemTicket("FffQWEDNABCRT050")));
  EXPECT_EQ(Redeem(*c), 70 * OneCoin);
}

TEST_F(Cluster, ATicketRedeemedOnTwoInstancesAtOnceIsCreditedOnce) {
  Account("alice1");
  Account("bobby1");
  auto alice = In(0, "alice1");
  auto bob = In(1, "bobby1");
  constexpr int Rounds = 50;
  Money credited = 0;
  for (int round = 0; round < Rounds; ++round) {
    const std::string code = "RND" + std::to_string(1000 + round) + "XYZ010";
    Sql(QString("INSERT INTO ZUL_TICKETS (Code, Coins, Batch) VALUES ('%1', 10, 'test') RETURNING 1")
            .arg(QString::fromStdString(code)));
    ASSERT_TRUE(alice->Send(RedeemTicket(code)));
    ASSERT_TRUE(bob->Send(RedeemTicket(code)));
    const Money a = Redeem(*alice);
    const Money b = Redeem(*bob);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    EXPECT_TRUE((a == -2) != (b == -2)) << "round " << round << ": " << a << " " << b;
    credited += 10 * OneCoin;
  }
  EXPECT_EQ(Coins("alice1") + Coins("bobby1"), 2 * 20 * OneCoin + credited);
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_TICKETS WHERE UsedBy IS NULL"), 1);  // the imported one
}

}  // namespace
}  // namespace zul
