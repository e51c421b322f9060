// The replies a connection writes directly while handling a command.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "EncoderBytes.h"
#include "protocol/Codes.h"

namespace zul {
using namespace zul::protocol;
using namespace zul::test;
namespace {

TEST(DirectReply, LoginReplyBytes) {
  auto out = NewBuffer();
  const std::array<Money, 4> prices = {1 * OneCoin, 25000, 0, -1};
  ReplyLoginOk(*out, 0x1234, 2, prices, "Bob", 123456789012LL);
  // Code, slot and plan take 3 bytes, the four prices 32, the name part 5 and the last number 8,
  // together 48. The slot 0x1234 goes out as its low byte, 0x34.
  ASSERT_EQ(out->Length(), 48);
  EXPECT_EQ(Written(*out), Cat({{0, 0x34, 2}, Le64(OneCoin), Le64(25000), Le64(0), Le64(-1),
                                {0, 3, 'B', 'o', 'b'}, Le64(123456789012LL)}));

  // Written into the same buffer, the second reply replaces the first. Without "Bob" it is three
  // bytes shorter.
  ReplyLoginOk(*out, 1, 1, prices, "", 0);
  EXPECT_EQ(out->Length(), 48 - 3);
  EXPECT_EQ(out->data()[35], 0);  // display name length after code, slot, plan, 4 prices
}

TEST(DirectReply, ShortDirectReplies) {
  struct Case {
    const char* name;
    std::function<void(SendBuffer&)> write;
    ByteList expected;
  };
  // Money is eight bytes, low byte first, negative values in two's complement. The online list has
  // a two-byte length, 3 + 4 = 7 for its two lines, while the reseller text has a four-byte one. A
  // balance that was not found goes out as 0 even though 30000 was passed in.
  const Case cases[] = {
      {"KeepAlive", [](SendBuffer& o) { ReplyCode(o, MSG_KEEP_ALIVE); }, {112}},
      {"PageAck", [](SendBuffer& o) { ReplyCode(o, MSG_PAGE_ACK); }, {144}},
      {"LoginFailed", [](SendBuffer& o) { ReplyReason(o, MSG_LOGIN_FAILED, 2); }, {107, 2}},
      {"EnterFailed", [](SendBuffer& o) { ReplyReason(o, MSG_ENTER_FAILED, 5); }, {124, 5}},
      {"MakeFailedIsThreeBytes", [](SendBuffer& o) { ReplyMakeFailed(o, 1); }, {126, 1, 0}},
      {"RoomMade", [](SendBuffer& o) { ReplyRoomMade(o, 12, 0); }, {100, 12, 0}},
      {"LeftRoom", [](SendBuffer& o) { ReplyMoney(o, MSG_LEFT_ROOM, 5 * OneCoin); },
       Cat({{125}, Le64(5 * OneCoin)})},
      {"RunningCostNegative", [](SendBuffer& o) { ReplyMoney(o, MSG_RUNNING_COST, -7); },
       Cat({{186}, Le64(-7)})},
      {"Balance", [](SendBuffer& o) { ReplyMoney(o, MSG_BALANCE, INT64_MAX); },
       Cat({{202}, Le64(INT64_MAX)})},
      {"SettingsSet", [](SendBuffer& o) { ReplyCounted(o, MSG_ROOM_SETTINGS_SET, "Hall"); },
       {150, 4, 'H', 'a', 'l', 'l'}},
      {"NicknameSetEmpty", [](SendBuffer& o) { ReplyCounted(o, MSG_NICKNAME_SET, ""); },
       {166, 0}},
      {"BalanceFound", [](SendBuffer& o) { ReplyBalanceInfo(o, true, 30000); },
       Cat({{210, 1}, Le64(30000)})},
      {"BalanceNotFoundIsZero", [](SendBuffer& o) { ReplyBalanceInfo(o, false, 30000); },
       Cat({{210, 0}, Le64(0)})},
      {"OnlineList", [](SendBuffer& o) { ReplyOnlineList(o, "a\r\nbb\r\n"); },
       Cat({{212, 7, 0}, Str("a\r\nbb\r\n")})},
      {"OnlineListEmpty", [](SendBuffer& o) { ReplyOnlineList(o, ""); }, {212, 0, 0}},
      {"ResellerSet", [](SendBuffer& o) { ReplyResellerSet(o); }, {253, 209}},
      {"ResellerOk", [](SendBuffer& o) { ReplyResellerOk(o, "1\r\n"); },
       Cat({{254, 0}, Le32(3), Str("1\r\n")})},
  };
  auto out = NewBuffer();
  for (const Case& c : cases) {
    // Leftover bytes from an earlier use: a reply that appended instead of starting the buffer
    // anew would carry them in front.
    out->Raw("stale", 5);
    c.write(*out);
    EXPECT_EQ(Written(*out), c.expected) << c.name;
  }
}

TEST(DirectReply, DirectTextMessageMatchesTheQueuedOne) {
  const Message m = *PrivateTextMessage("alice", "bob", std::string(40, 'z'));
  auto queued = NewBuffer();
  auto direct = NewBuffer();
  ASSERT_TRUE(EncodeQueued(m, Lobby, *queued));
  direct->Raw("stale", 5);
  ReplyTextMessage(*direct, m);
  EXPECT_EQ(Written(*direct), Written(*queued));
  // The code, then each text with one length byte: 1 + (1 + 5) + (1 + 3) + (1 + 40) = 52.
  EXPECT_EQ(direct->Length(), 1 + 6 + 4 + 41);
}

TEST(DirectReply, ResellerTextTooLongForTheBufferIsRefused) {
  auto out = NewBuffer();
  // Code, one zero byte and the four-byte length make 6 bytes, so Size - 5 characters are one too
  // many, and Size - 6 below fill the buffer exactly.
  EXPECT_THROW(ReplyResellerOk(*out, std::string(SendBuffer::Size - 5, 'r')), SendBufferOverflow);
  // A refused reply leaves nothing behind, so no half-written message can be sent.
  EXPECT_EQ(out->Length(), 0);
  ReplyResellerOk(*out, std::string(SendBuffer::Size - 6, 'r'));
  EXPECT_EQ(out->Length(), SendBuffer::Size);
}

}  // namespace
}  // namespace zul
