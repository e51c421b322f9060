// The package mode's friend commands and private messages between clients over real sockets.
#include <gtest/gtest.h>

#include "FriendsClients.h"

namespace zul {
namespace {
using namespace zul::client;
using namespace zul::friends_test;

// The package mode keeps no friends: nothing is stored, nobody is told, nobody is cut off.
class PackageFriends : public FriendsBase {
 protected:
  PackageFriends() : FriendsBase("package", "") {}
};

TEST_F(PackageFriends, FriendCommandsChangeNothing) {
  s.AddAccount("alice1", "secret1", "Anna");
  s.AddAccount("bobby1", "secret1", "Bert");
  auto a = In("alice1");
  auto b = In("bobby1");
  ASSERT_TRUE(a && b);
  Settle(*a);
  ASSERT_TRUE(a->Send(AddFriend("bobby1")));
  EXPECT_TRUE(a->NextOf(163));
  ASSERT_TRUE(a->Send(DeleteFriend("bobby1")));
  ASSERT_TRUE(a->Send(FriendRequest("bobby1")));
  ASSERT_TRUE(a->Send(FriendRequest("carol1")));
  ASSERT_TRUE(a->Send(client::Presence(2)));
  EXPECT_TRUE(Settle(*a).empty());
  EXPECT_TRUE(Settle(*b).empty());
  EXPECT_TRUE(User("alice1").Friends.empty());
  EXPECT_TRUE(s.LogHas("can not find friend :bobby1"));

  // The nickname lives in the record file here, which takes it.
  ASSERT_TRUE(a->Send(SetNickname("Annie")));
  auto set = a->NextOf(166);
  ASSERT_TRUE(set);
  EXPECT_EQ(Counted(*set), "Annie");
  EXPECT_TRUE(Settle(*b).empty());
  EXPECT_FALSE(a->Closed());
  std::string stored;
  s.core->Accounts().Wait([&](AccountStores& st) {
    if (auto* r = st.File->Table().FindRecord("alice1")) stored = r->Nickname;
  });
  EXPECT_EQ(stored, "Annie");
}

TEST_F(PackageFriends, PrivateMessagesReachOnlyTheExactIdAndOnlyFromTheSender) {
  s.AddAccount("alice1", "secret1");
  s.AddAccount("bobby1", "secret1");
  auto a = In("alice1");
  auto b = In("bobby1");
  ASSERT_TRUE(a && b);
  Settle(*a);  // bobby's login notice
  Settle(*b);
  ASSERT_TRUE(a->Send(TextMessage("alice1", "bobby1", "hi")));
  EXPECT_TRUE(Settle(*a).empty());
  Frames seen = Settle(*b);
  ASSERT_EQ(Codes(seen), std::vector<int>{132});
  EXPECT_EQ(Body(seen[0]), std::string("\x06" "alice1" "\x06" "bobby1" "\x02" "hi"));

  ASSERT_TRUE(a->Send(TextMessage("alice1", "BOBBY1", "case")));
  ASSERT_TRUE(a->Send(TextMessage("bobby1", "bobby1", "spoof")));
  ASSERT_TRUE(a->Send(TextMessage("alice1", "carol1", "offline")));
  EXPECT_TRUE(Settle(*a).empty()) << "no reply in any case";
  EXPECT_TRUE(Settle(*b).empty());
}

}  // namespace
}  // namespace zul
