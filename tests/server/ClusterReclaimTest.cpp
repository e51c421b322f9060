// An instance its peers took for gone (its row and sessions deleted, as after 15 s without
// the database) writes back the sessions of its users still on line before its events
// resume; a user whose id a live peer holds by then logged in there, and its session here
// ends.
#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>

#include <ostream>

#include "ClusterFixture.h"
#include "protocol/Codes.h"

namespace zul {
namespace {
using namespace zul::cluster_test;

struct ReclaimCase {
  const char* Name;
  bool Outage;  // the instance's connections were cut too, so it comes back from an outage
};
void PrintTo(const ReclaimCase& c, std::ostream* os) { *os << c.Name; }

class ClusterReclaim : public Cluster, public ::testing::WithParamInterface<ReclaimCase> {
 protected:
  // What a peer's reaper does to instance "one", and a login of carol1 on "two" meanwhile, in
  // one transaction so instance "one" sees all of it or nothing.
  void TakeForGone(bool cut) {
    QString failed;
    S(0).core->Accounts().Wait([&](AccountStores& a) {
      QSqlDatabase db = a.Table->Database();
      db.transaction();
      QSqlQuery q(db);
      for (const char* sql :
           {"DELETE FROM ZUL_SESSIONS WHERE Instance = 'one'", "DELETE FROM ZUL_INSTANCES WHERE Name = 'one'",
            "INSERT INTO ZUL_SESSIONS (ID, Instance, Address) VALUES ('carol1', 'two', '127.0.0.1')"})
        if (!q.exec(sql)) failed = q.lastError().text();
      if (cut && !q.exec("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                         " WHERE datname = current_database() AND pid <> pg_backend_pid()"))
        failed = q.lastError().text();
      if (!db.commit()) failed = db.lastError().text();
    });
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
  }
  int Rows(const char* id, const char* instance) {
    return Sql(QStringLiteral("SELECT count(*) FROM ZUL_SESSIONS WHERE ID = '%1' AND Instance = '%2'")
                   .arg(QLatin1String(id), QLatin1String(instance)));
  }
  int LinesWith(size_t server, const QString& part) {
    int n = 0;
    for (const QString& l : S(server).core->MessageLog().Lines()) n += l.contains(part) ? 1 : 0;
    return n;
  }
};

TEST_P(ClusterReclaim, SessionsAreWrittenBackAndAnIdLoggedInElsewhereEndsHere) {
  Account("alice1", "bobby1:bob\r\n");
  Account("bobby1", "alice1:al\r\n");
  Account("carol1", "dave01:da\r\nerin01:er\r\n");
  Account("dave01", "carol1:ca\r\n");
  Account("erin01", "carol1:ca\r\n");
  auto alice = In(0, "alice1");
  auto carol = In(0, "carol1");
  auto dave = In(0, "dave01");
  auto bob = In(1, "bobby1");
  auto erin = In(2, "erin01");
  Settle(*dave);
  Settle(*bob);
  Settle(*erin);

  TakeForGone(GetParam().Outage);
  // Marked seen again and alice's row written back, not dave's only.
  ASSERT_TRUE(PumpUntil([&] { return Rows("alice1", "one") == 1 && Rows("dave01", "one") == 1; }, 20000));
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_INSTANCES WHERE Name = 'one'"), 1);
  // The peer's login wins: carol's session here ends, once, with one line.
  EXPECT_TRUE(carol->WaitClosed(10000));
  ASSERT_TRUE(PumpUntil([&] { return !S(0).core->State().LookupOnline("carol1"); }, 5000));
  EXPECT_EQ(LinesWith(0, "Cluster: carol1 logged in on two meanwhile, its session here ended"), 1);
  // Its departure here leaves the peer's row alone.
  Frames local = Settle(*dave);
  EXPECT_EQ(Rows("carol1", "two"), 1);
  EXPECT_EQ(Rows("carol1", "one"), 0);

  // Alice's friend elsewhere hears she is back, as its instance had told it she left.
  auto back = bob->NextOf(MSG_FRIEND_ONLINE, 15000);
  ASSERT_TRUE(back);
  EXPECT_EQ(Counted(*back), "alice1");
  // Carol's friend here saw her leave this instance and be on line on the other.
  std::vector<std::string> aboutCarol;
  for (const Frame& f : local)
    if ((f.Code == MSG_FRIEND_OFFLINE || f.Code == MSG_FRIEND_ONLINE) && Counted(f) == "carol1")
      aboutCarol.push_back(f.Code == MSG_FRIEND_OFFLINE ? "off" : "on");
  EXPECT_EQ(aboutCarol, (std::vector<std::string>{"off", "on"}));
  EXPECT_TRUE(S(0).core->Cluster().Elsewhere("carol1"));
  // Her friend on a third instance is told nothing of her: she is on line. A message sent
  // behind the departure comes first.
  ASSERT_TRUE(alice->Send(TextMessage("alice1", "erin01", "behind")));
  const Frames toErin = Until(*erin, MSG_TEXT_MESSAGE);
  for (const Frame& f : toErin)
    EXPECT_FALSE(f.Code == MSG_FRIEND_OFFLINE && Counted(f) == "carol1");
  EXPECT_TRUE(S(2).core->Cluster().Elsewhere("carol1"));
  // Events flow both ways again.
  ASSERT_TRUE(bob->Send(TextMessage("bobby1", "alice1", "after")));
  EXPECT_TRUE(alice->NextOf(MSG_TEXT_MESSAGE, 10000));
}

INSTANTIATE_TEST_SUITE_P(Reclaim, ClusterReclaim,
                         ::testing::Values(ReclaimCase{"AfterAnOutage", true},
                                           ReclaimCase{"TakenForGoneWhileServing", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zul
