// Friend lists and friend requests kept in the account table, over SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include "accounts/AccountTableFixture.h"

namespace zul {
namespace {

using accounts::RequestKept;
using testing::Backend;

// Runs the friend list and friend request operations against both databases and reads the raw
// column back, so the stored bytes are checked as well as the return values. A list is text with
// one name:alias line per friend; requests are packed records of 0x41, a length byte and the id.
// An account has to be created before anything can be kept for it, otherwise the calls return
// false, Refused or nothing. Share is the request limit for the cases that are not meant to reach
// it.
constexpr size_t Share = 10;

class AccountTableFriends : public testing::AccountTableTest {};

TEST_P(AccountTableFriends, FriendListAddSetRemoveReplace) {
  store->CreateAccount("kim01", "pw", "");
  EXPECT_TRUE(store->AddFriendEntry("kim01", "zed:Zed"));
  EXPECT_TRUE(store->AddFriendEntry("kim01", "amy:Amy"));
  // Adding appends in call order, so zed stays ahead of amy until a removal rewrites the list.
  EXPECT_EQ(Column("kim01", "FriendList").toString(), "zed:Zed\r\namy:Amy\r\n");
  EXPECT_FALSE(store->AddFriendEntry("nobody", "x:y"));

  // Not in the list: still rewritten sorted.
  EXPECT_TRUE(store->RemoveFriendEntry("kim01", "bob:Bob"));
  EXPECT_EQ(Column("kim01", "FriendList").toString(), "amy:Amy\r\nzed:Zed\r\n");
  // The old line is found whatever its case: ZED:zed matches the stored zed:Zed.
  EXPECT_TRUE(store->ReplaceFriendEntry("kim01", "ZED:zed", "zed:Zeddy"));
  EXPECT_EQ(Column("kim01", "FriendList").toString(), "amy:Amy\r\nzed:Zeddy\r\n");
  EXPECT_TRUE(store->RemoveFriendEntry("kim01", "AMY:AMY"));
  EXPECT_EQ(Column("kim01", "FriendList").toString(), "zed:Zeddy\r\n");
  EXPECT_FALSE(store->RemoveFriendEntry("nobody", "x"));
  EXPECT_FALSE(store->ReplaceFriendEntry("nobody", "x", "y"));

  // The text is stored untouched, without even a closing CR LF.
  EXPECT_TRUE(store->SetFriendList("kim01", "as:is"));
  EXPECT_EQ(Column("kim01", "FriendList").toString(), "as:is");
  EXPECT_FALSE(store->SetFriendList("nobody", ""));
}

// Both sides of a friendship write the adder's line; two adds crossing each other must not
// leave a friend listed twice.
TEST_P(AccountTableFriends, AddingAFriendListedAlreadyReplacesItsLine) {
  store->CreateAccount("kim01", "pw", "");
  ASSERT_TRUE(store->SetFriendList("kim01", "amy:Amy\r\nzed:Zed\r\n"));
  EXPECT_TRUE(store->AddFriendEntry("kim01", "AMY:Amelia"));
  EXPECT_TRUE(store->AddFriendEntry("kim01", "bob:Bob"));
  // The match is on the name before the colon, ignoring case. The new line takes the old one's
  // place and only bob, who is new, goes to the end.
  EXPECT_EQ(Column("kim01", "FriendList").toString(), "AMY:Amelia\r\nzed:Zed\r\nbob:Bob\r\n");
}

TEST_P(AccountTableFriends, FriendRequestsAreStoredByteForByteAndTakenOnce) {
  store->CreateAccount("target", "pw", "");
  EXPECT_EQ(store->AddFriendRequest("abcdef", "target", Share), RequestKept::Added);
  EXPECT_EQ(store->AddFriendRequest("qwerty", "target", Share), RequestKept::Added);
  EXPECT_EQ(store->AddFriendRequest("abcdef", "target", Share), RequestKept::Merged);
  // The literals are split because \x06 followed directly by abcdef would be read as one long hex
  // escape. Two records of 1 + 1 + 6 bytes make 16; the merged repeat adds none.
  const std::string expected("\x41\x06" "abcdef" "\x41\x06" "qwerty", 16);
  EXPECT_EQ(Bytes("target", "RequestBackup"), expected);
  EXPECT_EQ(store->TakeFriendRequests("target"), expected);
  EXPECT_EQ(Bytes("target", "RequestBackup"), "");
  EXPECT_EQ(store->TakeFriendRequests("target"), "");
  EXPECT_EQ(store->TakeFriendRequests("nobody"), "");

  // Taken but never delivered: back in front of one stored meanwhile.
  store->AddFriendRequest("zxcvbn", "target", Share);
  EXPECT_TRUE(store->ReturnFriendRequests("target", expected));
  EXPECT_EQ(store->TakeFriendRequests("target"), expected + std::string("\x41\x06" "zxcvbn", 8));
  EXPECT_FALSE(store->ReturnFriendRequests("nobody", expected));
}

TEST_P(AccountTableFriends, FriendRequestsHoldAnyBytesAndRefuseIdsPastTheLengthByte) {
  store->CreateAccount("target", "pw", "");
  // The explicit length keeps the leading zero byte from ending the string.
  const std::string odd("\x00\xff\x80-\x0d\x0a", 6);
  EXPECT_EQ(store->AddFriendRequest(odd, "target", Share), RequestKept::Added);
  // One length byte reaches 255, so 256 is the first length refused.
  EXPECT_EQ(store->AddFriendRequest(std::string(256, 'x'), "target", Share), RequestKept::Refused);
  EXPECT_EQ(store->AddFriendRequest(std::string(255, 'y'), "target", Share), RequestKept::Added);
  EXPECT_EQ(store->AddFriendRequest("abcdef", "nobody", Share), RequestKept::Refused);
  // Two requests are held by now, which already meets a limit of 2.
  EXPECT_EQ(store->AddFriendRequest("abcdef", "target", 2), RequestKept::Full);
  const std::string taken = store->TakeFriendRequests("target");
  ASSERT_EQ(taken.size(), 8u + 257u);
  EXPECT_EQ(taken.substr(0, 8), std::string("\x41\x06", 2) + odd);
  // The first record fills bytes 0 to 7, so byte 8 is the second marker and byte 9 its length.
  // Without the cast a signed char would read as -1.
  EXPECT_EQ(static_cast<uint8_t>(taken[9]), 255);
}

INSTANTIATE_TEST_SUITE_P(Stores, AccountTableFriends,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), testing::BackendName);

}  // namespace
}  // namespace zul
