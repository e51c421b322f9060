// The package mode's friend commands and private messages through the handlers.
#include <gtest/gtest.h>

#include "HandlerRig.h"
#include "accounts/FileAccountStore.h"
#include "accounts/RecordFileTable.h"
#include "state/OnlineUser.h"

namespace zul::test {
namespace {
using namespace zul::client;

// The raw body, length bytes included, so a test can compare the exact layout.
std::string Body(const Received& r) { return std::string(r.Frame.Body.begin(), r.Frame.Body.end()); }

// The package mode keeps no friends: nothing is stored, nobody is told, nobody is cut off.
struct PackageFriends : ::testing::Test {
  // The rig is declared before the sessions and so destroyed after them: a session's destructor
  // still calls into the rig's core.
  HandlerRig rig;
  std::unique_ptr<FakeSession> a = rig.LoggedIn("alice1");
  std::unique_ptr<FakeSession> b = rig.LoggedIn("bobby1");
  void SetUp() override {
    a->Take();  // bobby's login notice
    b->Take();
  }
};

TEST_F(PackageFriends, FriendCommandsChangeNothing) {
  ASSERT_TRUE(a->Send(AddFriend("bobby1")));
  const ReceivedList refused = a->Take();
  // Adding a friend is the one friend command here that gets an answer; those in the loop below
  // must stay silent on both sides.
  ASSERT_EQ(refused.Codes(), std::vector<int>{163}) << refused;
  // carol1 has no account here, so a request to an unknown id must look the same as one to bobby1,
  // who is on line.
  for (const Bytes& command :
       {DeleteFriend("bobby1"), FriendRequest("bobby1"), FriendRequest("carol1"), Presence(2)}) {
    ASSERT_TRUE(a->Send(command)) << int(command[0]);
    const ReceivedList mine = a->Take();
    const ReceivedList theirs = b->Take();
    EXPECT_TRUE(mine.Empty()) << int(command[0]) << ": " << mine;
    EXPECT_TRUE(theirs.Empty()) << int(command[0]) << ": " << theirs;
  }
  EXPECT_TRUE(a->User().Friends.empty());
  EXPECT_TRUE(rig.LogContains("can not find friend :bobby1"));

  // The nickname lives in the record file here, which takes it.
  ASSERT_TRUE(a->Send(SetNickname("Annie")));
  const ReceivedList set = a->Take();
  ASSERT_TRUE(set.Has(166)) << set;
  EXPECT_EQ(set.Find(166)->Frame.Text(0), "Annie");
  EXPECT_TRUE(b->Take().Empty());
  EXPECT_FALSE(a->Ended());
  std::string stored;
  // `stored` is filled by reference and read straight afterwards, which relies on Store returning
  // only after the callback has run. If no record is found it stays empty and the check fails.
  rig.Store([&](server::AccountStores& st) {
    if (auto* r = st.File->Table().FindRecord("alice1")) stored = r->Nickname;
  });
  EXPECT_EQ(stored, "Annie");
}

TEST_F(PackageFriends, PrivateMessagesReachOnlyTheExactIdAndOnlyFromTheSender) {
  ASSERT_TRUE(a->Send(TextMessage("alice1", "bobby1", "hi")));
  EXPECT_TRUE(a->Take().Empty());
  const ReceivedList seen = b->Take();
  ASSERT_EQ(seen.Codes(), std::vector<int>{132}) << seen;
  // Each text follows its length byte, 6 for the ids and 2 for "hi". The literals are split
  // because "\x06alice1" would take the a as another hex digit.
  EXPECT_EQ(Body(seen.Items[0]), std::string("\x06" "alice1" "\x06" "bobby1" "\x02" "hi"));

  // One message for each reason to drop it: an id in the wrong case, a sender other than the
  // session's own user, and a recipient who is not on line.
  for (const Bytes& message : {TextMessage("alice1", "BOBBY1", "case"),
                               TextMessage("bobby1", "bobby1", "spoof"),
                               TextMessage("alice1", "carol1", "offline")}) {
    ASSERT_TRUE(a->Send(message));
    const ReceivedList mine = a->Take();
    const ReceivedList theirs = b->Take();
    EXPECT_TRUE(mine.Empty()) << "no reply in any case: " << mine;
    EXPECT_TRUE(theirs.Empty()) << theirs;
  }
}

}  // namespace
}  // namespace zul::test
