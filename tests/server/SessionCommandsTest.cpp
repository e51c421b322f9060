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

}  // namespace
}  // namespace zul
