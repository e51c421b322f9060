// The friend and private-text messages as the server's operations build them, through the
// encoder.
#include <gtest/gtest.h>

#include "EncoderBytes.h"
#include "protocol/ServerMessageEncoder.h"

namespace zul {
namespace {
using namespace zul::protocol;
using namespace zul::test;

TEST(FriendMessages, BuiltRecordsEncodeToTheirLayouts) {
  struct Case {
    const char* name;
    MessagePtr m;
    ByteList expected;
  } cases[] = {
      {"FriendList", FriendListMessage(156, "bo:B\r\n"), Cat({{156, 6, 0}, Str("bo:B\r\n")})},
      {"OnlineFriendsEmpty", FriendListMessage(169, ""), {169, 0, 0}},
      {"FriendAdded", CountedTextMessage(161, "bo:B"), {161, 4, 'b', 'o', ':', 'B'}},
      {"FriendAddedNoNickname", CountedTextMessage(161, "bo:"), {161, 3, 'b', 'o', ':'}},
      {"FriendDeleted", CountedTextMessage(162, "bo"), {162, 2, 'b', 'o'}},
      {"FriendRequest", CountedTextMessage(170, "abcdef"), Cat({{170, 6}, Str("abcdef")})},
      {"NicknameChanged", CountedTextMessage(164, "bo:X"), {164, 4, 'b', 'o', ':', 'X'}},
      {"FriendOnline", CountedTextMessage(167, "bo"), {167, 2, 'b', 'o'}},
      {"FriendOffline", CountedTextMessage(168, "bo"), {168, 2, 'b', 'o'}},
      {"Presence", PresenceMessage(183, 3, "bo"), {183, 3, 2, 'b', 'o'}},
      {"PresenceLongestId", PresenceMessage(183, 1, std::string(253, 'i')),
       Cat({{183, 1, 253}, ByteList(253, 'i')})},
      // Cut by the field's width, the length byte agreeing with the bytes that follow.
      {"AddedCut", CountedTextMessage(161, std::string(300, 'q')), Cat({{161, 44}, ByteList(44, 'q')})},
      {"OnlineCut", CountedTextMessage(167, std::string(257, 'q')), {167, 1, 'q'}},
      {"PrivateText", PrivateTextMessage("system", "bo", "hi\r\n"),
       Cat({{132, 6}, Str("system"), {2, 'b', 'o', 4, 'h', 'i', '\r', '\n'}})},
  };
  auto out = NewBuffer();
  for (const Case& c : cases) {
    ASSERT_TRUE(c.m) << c.name;
    ASSERT_TRUE(EncodeQueued(*c.m, Lobby, *out)) << c.name;
    EXPECT_EQ(Written(*out), c.expected) << c.name;
  }
  // A notice whose P1 cannot count state, length and id is not built.
  EXPECT_FALSE(PresenceMessage(183, 1, std::string(254, 'i')));
}

}  // namespace
}  // namespace zul
