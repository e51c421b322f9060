// Three server cores in this process on one PostgreSQL database, as three instances of one
// cluster: logins, private messages, friend notices and requests cross between them.
#include <gtest/gtest.h>

#include "ClusterFixture.h"
#include "protocol/Codes.h"

namespace zul {
namespace {
using namespace zul::cluster_test;

TEST_F(Cluster, AnIdLogsInOnOneInstanceOnly) {
  Account("alice1");
  auto first = In(0, "alice1");
  ASSERT_TRUE(first);
  for (size_t i : {1u, 2u}) {
    auto c = S(i).Connect();
    ASSERT_TRUE(c->Send(Login("alice1", "secret1")));
    // A password check and a store step on a shared database: as long as a login may take.
    auto reply = c->NextOf(MSG_ALREADY_USED, 15000);
    ASSERT_TRUE(reply) << "instance " << i;
    EXPECT_TRUE(S(i).LogHas("Login Fail : Already Used :alice1"));
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_SESSIONS"), 1);
  // Gone from the first, the id logs in on another.
  ASSERT_TRUE(first->Send(Logoff()));
  ASSERT_TRUE(PumpUntil([&] { return Sql("SELECT count(*) FROM ZUL_SESSIONS") == 0; }, 5000));
  auto second = S(2).LoggedIn("alice1");
  EXPECT_TRUE(second);
}

TEST_F(Cluster, AStoppedInstanceFreesItsSessions) {
  Account("alice1");
  auto c = In(1, "alice1");
  ASSERT_TRUE(c);
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_SESSIONS WHERE Instance = 'two'"), 1);
  servers[1].reset();
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_SESSIONS"), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_INSTANCES WHERE Name = 'two'"), 0);
  EXPECT_TRUE(S(0).LoggedIn("alice1"));
}

TEST_F(Cluster, SessionsOfAnInstanceUnseenAreFreedByAnother) {
  Account("alice1");
  Sql("INSERT INTO ZUL_INSTANCES (Name, Address, LastSeen) VALUES ('gone', 'x', now() - interval '20 seconds')");
  Sql("INSERT INTO ZUL_SESSIONS (ID, Instance) VALUES ('alice1', 'gone')");
  // Taken over at once by a login, and the row of the instance reaped within a heartbeat.
  EXPECT_TRUE(S(0).LoggedIn("alice1"));
  EXPECT_TRUE(PumpUntil(
      [&] {
        for (size_t i = 0; i < servers.size(); ++i)
          if (S(i).LogContains("Cluster: instance gone unseen for 15 s")) return true;
        return false;
      },
      8000));
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_INSTANCES WHERE Name = 'gone'"), 0);
}

TEST_F(Cluster, APrivateMessageCrossesByteForByte) {
  Account("alice1");
  Account("bobby1");
  auto alice = In(0, "alice1");
  const Bytes text = TextMessage("alice1", "bobby1", std::string("hi \x01\xff there", 11));
  // On one instance first, then with the recipient on another.
  Frame local;
  {
    auto bob = In(0, "bobby1");
    Settle(*bob);
    ASSERT_TRUE(alice->Send(text));
    auto f = bob->NextOf(MSG_TEXT_MESSAGE);
    ASSERT_TRUE(f);
    local = *f;
    ASSERT_TRUE(bob->Send(Logoff()));
    ASSERT_TRUE(PumpUntil([&] { return Sql("SELECT count(*) FROM ZUL_SESSIONS WHERE ID = 'bobby1'") == 0; }, 5000));
  }
  auto bob = In(2, "bobby1");
  Settle(*bob);
  ASSERT_TRUE(alice->Send(text));
  auto f = bob->NextOf(MSG_TEXT_MESSAGE, 5000);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Body, local.Body);
  // The recipient's id in other letters, or a sender speaking as another: dropped.
  ASSERT_TRUE(alice->Send(TextMessage("alice1", "BOBBY1", "no")));
  ASSERT_TRUE(alice->Send(TextMessage("carol1", "bobby1", "no")));
  ASSERT_TRUE(alice->Send(TextMessage("alice1", "bobby1", "last")));
  auto last = bob->NextOf(MSG_TEXT_MESSAGE, 5000);
  ASSERT_TRUE(last);
  const std::string body(last->Body.begin(), last->Body.end());
  EXPECT_EQ(body.substr(body.size() - 4), "last");
}

TEST_F(Cluster, FriendsOnAnotherInstanceSeeLoginPresenceAndDeparture) {
  Account("alice1", "bobby1:bob\r\n");
  Account("bobby1", "alice1:al\r\n");
  auto bob = In(1, "bobby1");
  Settle(*bob);
  auto alice = S(0).Connect();
  ASSERT_TRUE(alice->Send(Login("alice1", "secret1")));
  const Frames login = Until(*alice, MSG_ONLINE_FRIENDS, 15000);
  ASSERT_FALSE(login.empty());
  EXPECT_EQ(Block16(login.back()), "bobby1\r\n");  // the friend elsewhere counts as on line
  auto on = bob->NextOf(MSG_FRIEND_ONLINE, 5000);
  ASSERT_TRUE(on);
  EXPECT_EQ(Counted(*on), "alice1");
  ASSERT_TRUE(alice->Send(client::Presence(3)));
  auto presence = bob->NextOf(MSG_PRESENCE, 5000);
  ASSERT_TRUE(presence);
  ASSERT_TRUE(alice->Send(Logoff()));
  auto off = bob->NextOf(MSG_FRIEND_OFFLINE, 5000);
  ASSERT_TRUE(off);
  EXPECT_EQ(Counted(*off), "alice1");
}

TEST_F(Cluster, AFriendRequestReachesAUserOnAnotherInstanceLive) {
  Account("alice1");
  Account("bobby1");
  auto bob = In(2, "bobby1");
  auto alice = In(0, "alice1");
  Settle(*bob);
  ASSERT_TRUE(alice->Send(FriendRequest("bobby1")));
  auto request = bob->NextOf(MSG_FRIEND_REQUEST, 5000);
  ASSERT_TRUE(request);
  EXPECT_EQ(Counted(*request), "alice1");
  EXPECT_EQ(Sql("SELECT count(*) FROM VUSERS WHERE ID = 'bobby1' AND coalesce(length(RequestBackup), 0) > 0"), 0);
}

TEST_F(Cluster, TheOnlineListHoldsEveryInstancesUsers) {
  Account("alice1");
  Account("bobby1");
  Account("carol1");
  auto a = In(0, "alice1");
  auto b = In(1, "bobby1");
  auto c = In(2, "carol1");
  ASSERT_TRUE(a->Send(OnlineList()));
  auto list = a->NextOf(212, 15000);
  ASSERT_TRUE(list);
  const std::string text(list->Body.begin(), list->Body.end());
  for (const char* id : {"alice1", "bobby1", "carol1"}) EXPECT_NE(text.find(id), std::string::npos) << id;
}

}  // namespace
}  // namespace zul
