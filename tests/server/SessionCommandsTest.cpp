// What a session tells about itself takes effect on its user record, in order with the
// commands around it.
#include <gtest/gtest.h>

#include "LiveServer.h"
#include "common/Tick.h"

namespace zul {
namespace {
using namespace zul::client;
using test::LiveServer;
using test::PumpUntil;

TEST(SessionCommands, KeepAliveVideoBaseAndPresenceReachTheUser) {
  ManualTick tick{1000};
  LiveServer s;
  s.AddAccount("alice", "secret1");
  auto c = s.LoggedIn("alice");
  ASSERT_TRUE(c);
  OnlineUser& u = *Follow(*s.State().LookupOnline("alice"));
  tick.Set(4000);
  ASSERT_TRUE(c->Send(KeepAlive()));
  ASSERT_TRUE(PumpUntil([&] { return u.CheckTick == 4000u; })) << "112 renews the check";
  ASSERT_TRUE(c->Send(VideoBase(7)));
  ASSERT_TRUE(c->Send(client::Presence(3, "away")));
  // Commands are executed in order: once the presence is there, so is the video base.
  ASSERT_TRUE(PumpUntil([&] { return u.PresenceState == 3; }));
  EXPECT_EQ(u.VideoBase, 7);
  ASSERT_TRUE(c->Send(CheckId("nobody")));
  EXPECT_TRUE(c->NextOf(190)) << "the presence text was read whole";
}

TEST(SessionCommands, KeepAliveBeforeLoginIsAnsweredAndEndsNothing) {
  LiveServer s;
  auto c = s.Connect();
  ASSERT_TRUE(c->Send(KeepAlive()));
  auto reply = c->NextOf(112);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(c->Send(CheckId("nobody")));
  EXPECT_TRUE(c->NextOf(190)) << "the connection is still served";
}

// The password check runs elsewhere; what the client sent right behind its login waits for
// it, so a command that needs the login is not refused, and the replies keep their order.
TEST(SessionCommands, CommandsRightBehindALoginWaitForIt) {
  LiveServer s;
  s.AddAccount("alice", "secret1");
  auto c = s.Connect();
  client::Bytes both = Login("alice", "secret1");
  const client::Bytes list = OnlineList();
  both.insert(both.end(), list.begin(), list.end());
  ASSERT_TRUE(c->Send(both));
  std::vector<int> codes;
  while (codes.size() < 2) {
    auto f = c->Next(3000);
    ASSERT_TRUE(f) << "after " << codes.size() << " replies";
    if (f->Code == 0 || f->Code == 212) codes.push_back(f->Code);
  }
  EXPECT_EQ(codes, (std::vector<int>{0, 212}));
  EXPECT_FALSE(c->Closed());
}

}  // namespace
}  // namespace zul
