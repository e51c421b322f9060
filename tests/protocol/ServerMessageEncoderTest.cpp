#include "protocol/ServerMessageEncoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EncoderBytes.h"
#include "protocol/Codes.h"

namespace zul {
using namespace zul::protocol;
namespace {

using namespace zul::test;


struct QueuedCase {
  const char* name;
  std::function<Message()> make;
  Recipient to;
  ByteList expected;
};

class QueuedBytes : public ::testing::TestWithParam<QueuedCase> {};

TEST_P(QueuedBytes, EncodesExactly) {
  const QueuedCase& c = GetParam();
  auto out = NewBuffer();
  // Leftovers of an earlier message must not survive.
  out->Raw("junk", 4);
  ASSERT_TRUE(EncodeQueued(c.make(), c.to, *out));
  EXPECT_EQ(Written(*out), c.expected);
}

// What a queue counts for the message is what a member of a room is sent of it.
TEST_P(QueuedBytes, QueuedSizeIsTheLengthAMemberIsSent) {
  const QueuedCase& c = GetParam();
  auto out = NewBuffer();
  const Message m = c.make();
  ASSERT_TRUE(EncodeQueued(m, InRoom, *out));
  EXPECT_EQ(QueuedSize(m), size_t(out->Length()));
}

const QueuedCase kQueuedCases[] = {
    {"Floor", [] { auto m = Msg(1); m.P1 = 3; return m; }, InRoom, {1, 3}},
    {"Presenter", [] { auto m = Msg(104); m.P1 = 0; return m; }, InRoom, {104, 0}},
    {"Host", [] { auto m = Msg(105); m.P1 = 7; return m; }, Lobby, {105, 7}},
    {"Chat", [] { auto m = Msg(2); m.Text1 = "hi"; m.P1 = 2; return m; }, InRoom,
     {2, 2, 'h', 'i'}},
    {"ChatLengthClampedToText",
     [] { auto m = Msg(2); m.Text1 = "abc"; m.P1 = 200; return m; }, InRoom,
     {2, 3, 'a', 'b', 'c'}},
    {"ChatShorterThanText", [] { auto m = Msg(2); m.Text1 = "abcdef"; m.P1 = 2; return m; },
     InRoom, {2, 2, 'a', 'b'}},
    {"EventFirst", [] { auto m = Msg(57); m.LongValue = 0x01020304; return m; }, InRoom,
     {57, 4, 3, 2, 1}},
    {"EventLastNegative", [] { auto m = Msg(69); m.LongValue = -2; return m; }, InRoom,
     {69, 0xFE, 0xFF, 0xFF, 0xFF}},
    {"EventTextEmptyIsFiveBytes", [] { auto m = Msg(70); m.LongValue = 9; return m; },
     InRoom, {70, 9, 0, 0, 0}},
    {"EventTextIgnoredWhenP1Zero",
     [] { auto m = Msg(70); m.LongValue = 9; m.Text1 = "abc"; return m; }, InRoom,
     {70, 9, 0, 0, 0}},
    {"EventText", [] { auto m = Msg(70); m.LongValue = 1; m.Text1 = "abc"; m.P1 = 3; return m; },
     InRoom, {70, 1, 0, 0, 0, 3, 'a', 'b', 'c'}},
    {"PageFrame", [] { return WithData(71, {9, 8, 7}); }, InRoom, {71, 3, 0, 0, 0, 9, 8, 7}},
    {"PageFramePrefixOfBlock",
     [] { auto m = WithData(75, {9, 8, 7}); m.LongValue = 1; return m; }, InRoom,
     {75, 1, 0, 0, 0, 9}},
    {"MediaHeaderShared",
     [] {
       auto m = Msg(73);
       m.Data = DataBlock(std::make_shared<const Bytes>(Bytes{5, 6}));
       m.LongValue = 2;
       return m;
     },
     InRoom, {73, 2, 0, 0, 0, 5, 6}},
    {"RoomStateEmptyRoomIsFourBytes", [] { auto m = Msg(101); m.P1 = 2; return m; }, Lobby,
     {101, 2, 0, 0}},
    {"RoomState", [] { auto m = WithData(101, {1, 2, 3}); m.P1 = 4; return m; }, InRoom,
     {101, 4, 3, 0, 1, 2, 3}},
    {"RoomStateLengthClampedToBlock",
     [] { auto m = WithData(101, {1, 2}); m.P1 = 4; m.ShortLen = 500; return m; }, InRoom,
     {101, 4, 2, 0, 1, 2}},
    {"RoomPreview", [] { auto m = WithData(109, {0xAA}); m.P1 = 1; return m; }, Lobby,
     {109, 1, 1, 0, 0xAA}},
    {"RoomList", [] { return WithData(102, Str("1\r\n")); }, Lobby,
     {102, 3, 0, 0, 0, '1', '\r', '\n'}},
    {"MemberLeftHasNoLengthField", [] { return WithData(103, {2, 1, 0, 1, 3}); }, InRoom,
     {103, 2, 1, 0, 1, 3}},
    {"MemberJoined",
     [] { auto m = Msg(110); m.P1 = 3; m.P2 = 1; m.Text3 = "anna"; m.P3 = 4; return m; },
     InRoom, {110, 3, 1, 4, 'a', 'n', 'n', 'a'}},
    {"UserLoggedInWholeMessage",
     [] { auto m = WithData(129, {129, 2, 'j', 'o', 0xEE}); m.ShortLen = 4; return m; },
     Lobby, {129, 2, 'j', 'o'}},
    {"OnlineUsersWholeMessage",
     [] {
       auto m = Msg(131);
       m.Data = DataBlock(std::make_shared<const Bytes>(Bytes{131, 3, 0, 1, 1, 'x'}));
       m.ShortLen = 6;
       return m;
     },
     Lobby, {131, 3, 0, 1, 1, 'x'}},
    {"UserListLengthClampedToBlock",
     [] { auto m = WithData(131, {131, 0, 0}); m.ShortLen = 40; return m; }, Lobby,
     {131, 0, 0}},
    {"ServerStatusWholeMessage",
     [] { return WithData(251, Cat({{251, 0, 0, 0, 0}, Le32(5), Le32(2)})); }, Lobby,
     Cat({{251, 0, 0, 0, 0}, Le32(5), Le32(2)})},
    {"TextMessage",
     [] {
       auto m = Msg(132);
       m.Text1 = "ab"; m.P1 = 2;
       m.Text2 = "c"; m.P2 = 1;
       m.Text3 = ""; m.P3 = 0;
       return m;
     },
     Lobby, {132, 2, 'a', 'b', 1, 'c', 0}},
    {"MediaInRoom", [] { return WithData(137, {1, 2}); }, InRoom, {137, 2, 0, 0, 0, 1, 2}},
    {"MediaInLobbyWhenWanted", [] { return WithData(139, {1}); }, Lobby, {139, 1, 0, 0, 0, 1}},
    {"MediaInRoomIgnoresLobbySwitch", [] { return WithData(138, {1}); }, Recipient{true, true},
     {138, 1, 0, 0, 0, 1}},
    {"Directory", [] { return WithData(140, Str("a:b")); }, Lobby, {140, 3, 0, 'a', ':', 'b'}},
    {"FriendList", [] { return WithData(156, Str("x")); }, Lobby, {156, 1, 0, 'x'}},
    {"OnlineFriendsEmpty", [] { return Msg(169); }, Lobby, {169, 0, 0}},
    {"Signal", [] { auto m = Msg(147); m.P1 = 1; m.P2 = 2; m.P3 = 3; return m; }, InRoom,
     {147, 1, 2, 3}},
    {"RoomBlock", [] { auto m = WithData(148, {4, 5}); m.P1 = 9; return m; }, Lobby,
     {148, 9, 2, 0, 0, 0, 4, 5}},
    {"FriendAdded", [] { auto m = Msg(161); m.Text1 = "bo:B"; m.P1 = 4; return m; }, Lobby,
     {161, 4, 'b', 'o', ':', 'B'}},
    {"FriendDeleted", [] { auto m = Msg(162); m.Text1 = "bo"; m.P1 = 2; return m; }, Lobby,
     {162, 2, 'b', 'o'}},
    {"FriendRequest", [] { auto m = Msg(170); m.Text1 = "bo"; m.P1 = 2; return m; }, Lobby,
     {170, 2, 'b', 'o'}},
    {"NicknameChangedFromData", [] { auto m = WithData(164, Str("bo:X")); m.P1 = 4; return m; },
     Lobby, {164, 4, 'b', 'o', ':', 'X'}},
    {"FriendOnlineFromData", [] { auto m = WithData(167, Str("bo")); m.P1 = 2; return m; },
     Lobby, {167, 2, 'b', 'o'}},
    {"FriendOfflineClampedToData",
     [] { auto m = WithData(168, Str("bo")); m.P1 = 9; return m; }, Lobby, {168, 2, 'b', 'o'}},
    {"Invitation",
     [] {
       auto m = Msg(165);
       m.P1 = 4; m.Text1 = "ann"; m.P4 = 3; m.Text2 = "pw"; m.P2 = 2;
       return m;
     },
     Lobby, {165, 4, 3, 2, 'a', 'n', 'n', 'p', 'w'}},
    {"InvitationLengthsClampedToTexts",
     [] {
       auto m = Msg(165);
       m.P1 = 0; m.Text1 = "ann"; m.P4 = 90; m.Text2 = ""; m.P2 = 7;
       return m;
     },
     Lobby, {165, 0, 3, 0, 'a', 'n', 'n'}},
    {"Presence",
     [] {
       auto m = Msg(183);
       m.Data = DataBlock(Bytes{2, 2, 'b', 'o', 0xEE});
       m.P1 = 4;
       return m;
     },
     Lobby, {183, 2, 2, 'b', 'o'}},
    {"RoomClosed", [] { return Msg(184); }, Lobby, {184}},
    {"VideoSlot", [] { auto m = Msg(208); m.P1 = 1; m.P2 = 5; return m; }, InRoom, {208, 1, 5}},
};

INSTANTIATE_TEST_SUITE_P(ServerMessages, QueuedBytes, ::testing::ValuesIn(kQueuedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fields every code might read, all consistent, so that only the code decides.
Message Plausible(uint8_t code) {
  // The prebuilt kinds (129, 131, 251) carry their own code first.
  Message m = WithData(code, {code, 2, 3, 4, 5});
  m.P1 = m.P2 = m.P3 = m.P4 = 1;
  m.Text1 = m.Text2 = m.Text3 = "t";
  return m;
}

const std::set<int> kQueuedCodes = {
    1,   2,   57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,
    71,  72,  73,  74,  75,  101, 102, 103, 104, 105, 109, 110, 129, 131, 132, 137,
    138, 139, 140, 147, 148, 156, 161, 162, 164, 165, 167, 168, 169, 170, 183, 184,
    208, 251};

TEST(ServerMessageEncoder, ExactlyTheQueuedCodesProduceBytes) {
  auto out = NewBuffer();
  for (int code = 0; code < 256; ++code) {
    out->Raw("x", 1);
    const bool wrote = EncodeQueued(Plausible(uint8_t(code)), InRoom, *out);
    const bool queued = kQueuedCodes.count(code) > 0;
    EXPECT_EQ(wrote, queued) << "code " << code;
    if (!wrote) EXPECT_EQ(out->Length(), 0) << "code " << code;
    // Every message starts with its code, the prebuilt ones included.
    if (wrote) EXPECT_EQ(out->data()[0], code) << "code " << code;
  }
}

TEST(ServerMessageEncoder, QueuedSizeOfEveryCodeIsWhatItsEncodingWrites) {
  auto out = NewBuffer();
  for (int code = 0; code < 256; ++code) {
    const Message m = Plausible(uint8_t(code));
    QueuedTail tail;
    const bool wrote = EncodeQueued(m, InRoom, *out, &tail);
    EXPECT_EQ(QueuedSize(m), wrote ? size_t(out->Length()) + tail.Size : 0u) << "code " << code;
  }
}

TEST(ServerMessageEncoder, RoomSettingsCopiesProduceNothing) {
  auto out = NewBuffer();
  Message m = Plausible(CMD_ROOM_SETTINGS);
  for (Recipient r : {InRoom, Lobby, LobbyNoMedia}) {
    EXPECT_FALSE(EncodeQueued(m, r, *out));
    EXPECT_EQ(out->Length(), 0);
  }
}

TEST(ServerMessageEncoder, RoomEventsAndPagesReachOnlyMembersInARoom) {
  auto out = NewBuffer();
  for (int code = 57; code <= 75; ++code) {
    Message m = Plausible(uint8_t(code));
    for (Recipient r : {Lobby, LobbyNoMedia}) {
      out->Raw("x", 1);
      EXPECT_FALSE(EncodeQueued(m, r, *out)) << "code " << code;
      EXPECT_EQ(out->Length(), 0) << "code " << code;
    }
    EXPECT_TRUE(EncodeQueued(m, InRoom, *out)) << "code " << code;
  }
}

TEST(ServerMessageEncoder, MediaFramesFollowTheLobbySwitch) {
  struct Case { Recipient to; bool wrote; };
  const Case cases[] = {
      {{true, false}, true}, {{true, true}, true}, {{false, false}, true}, {{false, true}, false}};
  auto out = NewBuffer();
  for (int code = 137; code <= 139; ++code) {
    for (const Case& c : cases) {
      EXPECT_EQ(EncodeQueued(Plausible(uint8_t(code)), c.to, *out), c.wrote)
          << "code " << code << " inRoom " << c.to.InRoom << " off " << c.to.LobbyMediaOff;
    }
  }
}

TEST(ServerMessageEncoder, BrokenBlockLengthsProduceNothing) {
  auto out = NewBuffer();
  for (uint8_t code : {71, 73, 75, 102, 103, 137, 139, 148}) {
    for (int32_t bad : {-1, INT32_MIN, 6, INT32_MAX}) {
      Message m = WithData(code, {1, 2, 3, 4, 5});
      m.LongValue = bad;
      EXPECT_FALSE(EncodeQueued(m, InRoom, *out)) << int(code) << " length " << bad;
      EXPECT_EQ(out->Length(), 0);
    }
    // Without any block only a zero length is acceptable.
    Message none = Msg(code);
    none.LongValue = 1;
    EXPECT_FALSE(EncodeQueued(none, InRoom, *out)) << int(code);
    none.LongValue = 0;
    EXPECT_TRUE(EncodeQueued(none, InRoom, *out)) << int(code);
  }
}

TEST(ServerMessageEncoder, RelayedBlocksMustFitTheSendBuffer) {
  struct Case { uint8_t code; size_t largest; };
  // Code and int32 length leave 99,999 bytes; 148's tag byte leaves 99,998.
  const Case cases[] = {{137, 99999}, {139, 99999}, {71, 99999}, {75, 99999}, {102, 99999},
                        {148, 99998}};
  auto out = NewBuffer();
  for (const Case& c : cases) {
    Message fits = WithData(c.code, Pattern(c.largest));
    ASSERT_TRUE(EncodeQueued(fits, InRoom, *out)) << int(c.code);
    EXPECT_EQ(out->Length(), SendBuffer::Size);
    const ByteList written = Written(*out);
    EXPECT_EQ(ByteList(written.end() - c.largest, written.end()), Pattern(c.largest));

    Message tooBig = WithData(c.code, Pattern(c.largest + 1));
    EXPECT_FALSE(EncodeQueued(tooBig, InRoom, *out)) << int(c.code);
    EXPECT_EQ(out->Length(), 0);
  }
}

TEST(ServerMessageEncoder, CountedTextsAreCutToTheirWidth) {
  const std::string text(300, 'q');
  auto out = NewBuffer();
  // The sender's length byte already holds 300 mod 256.
  Message chat = Msg(2);
  chat.Text1 = text;
  chat.P1 = static_cast<uint8_t>(text.size());
  ASSERT_TRUE(EncodeQueued(chat, InRoom, *out));
  EXPECT_EQ(Written(*out), Cat({{2, 44}, ByteList(44, 'q')}));

  for (uint8_t code : {150, 161, 162, 166}) {
    ReplyCounted(*out, code, text);
    EXPECT_EQ(Written(*out), Cat({{code, 44}, ByteList(44, 'q')}));
  }
}

TEST(ServerMessageEncoder, ShortBlocksAreCutToTheirWidth) {
  const ByteList big = Pattern(70000);
  const uint16_t cut = 70000 - 65536;
  auto out = NewBuffer();
  for (uint8_t code : {140, 156, 169}) {
    Message m = Msg(code);
    m.Data = DataBlock(std::make_shared<const Bytes>(big));
    m.ShortLen = static_cast<uint16_t>(big.size());
    ASSERT_TRUE(EncodeQueued(m, Lobby, *out));
    EXPECT_EQ(Written(*out),
              Cat({{code, uint8_t(cut), uint8_t(cut >> 8)}, ByteList(big.begin(), big.begin() + cut)}));
  }
  ReplyOnlineList(*out, std::string(big.begin(), big.end()));
  EXPECT_EQ(Written(*out),
            Cat({{212, uint8_t(cut), uint8_t(cut >> 8)}, ByteList(big.begin(), big.begin() + cut)}));
}

TEST(ServerMessageEncoder, EncodingLeavesASharedBlockUntouched) {
  auto page = std::make_shared<const Bytes>(Pattern(8192));
  Message m = Msg(72);
  m.Data = DataBlock(page);
  m.LongValue = 8192;
  auto out = NewBuffer();
  ASSERT_TRUE(EncodeQueued(m, InRoom, *out));
  EXPECT_EQ(page.use_count(), 2);  // ours and the record's
  EXPECT_EQ(*page, Pattern(8192));
  EXPECT_EQ(out->Length(), 5 + 8192);
}

}  // namespace
}  // namespace zul

namespace zul {
namespace {

// A relayed block is left where it is: the head holds what precedes it and the tail points
// into the record's own block.
TEST(ServerMessageEncoderTail, RelayedBlocksAreNotCopied) {
  struct Case {
    uint8_t code;
    size_t head;
  };
  const Recipient inRoom{true, false};
  for (Case c : {Case{137, 5}, Case{72, 5}, Case{148, 6}}) {
    SCOPED_TRACE(int(c.code));
    Message m;
    m.Command = c.code;
    m.P1 = 9;
    m.LongValue = 1000;
    m.Data = DataBlock(Bytes(1000, 0x5A));
    auto out = std::make_unique<SendBuffer>();
    QueuedTail tail;
    ASSERT_TRUE(EncodeQueued(m, inRoom, *out, &tail));
    EXPECT_EQ(size_t(out->Length()), c.head);
    EXPECT_EQ(tail.Data, m.Data.data());
    EXPECT_EQ(tail.Size, 1000u);
    auto whole = std::make_unique<SendBuffer>();
    ASSERT_TRUE(EncodeQueued(m, inRoom, *whole));
    ASSERT_EQ(size_t(whole->Length()), c.head + 1000);
    EXPECT_TRUE(std::equal(out->data(), out->data() + c.head, whole->data()));
  }
  Message chat;
  chat.Command = 2;
  chat.Text1 = "hi";
  chat.P1 = 2;
  auto out = std::make_unique<SendBuffer>();
  QueuedTail tail{reinterpret_cast<const uint8_t*>(1), 7};
  ASSERT_TRUE(EncodeQueued(chat, inRoom, *out, &tail));
  EXPECT_EQ(tail.Size, 0u) << "everything else is written whole";
  EXPECT_EQ(tail.Data, nullptr);
}

}  // namespace
}  // namespace zul
