/*
 * Checks the exact bytes that queued server messages and direct replies are encoded to, and when a
 * message yields none. Records come from the server's builders or are filled in as relayed ones,
 * go through EncodeQueued for a given recipient, and are compared with expected bytes, with
 * QueuedSize, or with an empty buffer. A table covers the layouts one by one; loops over all 256
 * codes then check that the encoder, the size count and the helper lists of codes agree. The last
 * test covers the variant that leaves a relayed block in place and hands back a pointer to it.
 */
#include "protocol/ServerMessageEncoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EncoderBytes.h"
#include "QueuedRecords.h"
#include "protocol/Codes.h"

namespace zul {
using namespace zul::protocol;
namespace {

using namespace zul::test;


// One row of the layout table. The record is made by a function, so it is built while the test
// runs and not during static initialization, and each of the two tests using the row gets a fresh
// one.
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
  // The four junk bytes written above would show up in front of the expected ones if encoding
  // appended to the buffer instead of starting over.
  ASSERT_TRUE(EncodeQueued(c.make(), c.to, *out));
  EXPECT_EQ(Written(*out), c.expected);
}

// What a queue counts for the message is what a member of a room is sent of it.
TEST_P(QueuedBytes, QueuedSizeIsTheLengthAMemberIsSent) {
  const QueuedCase& c = GetParam();
  auto out = NewBuffer();
  const Message m = c.make();
  // Encodes for a room member even in rows meant for the lobby, because QueuedSize takes no
  // recipient: a queue counts the full size even where a lobby connection would be sent nothing.
  ASSERT_TRUE(EncodeQueued(m, InRoom, *out));
  EXPECT_EQ(QueuedSize(m), size_t(out->Length()));
}

// Expected bytes start with the message code, and wider numbers are little-endian. Texts counted
// by one byte are cut to their length modulo 256, so an id of 257 characters goes out as length 1
// and one character, and a text of 256 characters as length 0 and nothing else. In that way the
// length byte still agrees with what follows it.
const QueuedCase kQueuedCases[] = {
    {"Floor", [] { return *RoleChangeMessage(1, 3); }, InRoom, {1, 3}},
    {"Presenter", [] { return *RoleChangeMessage(104, 0); }, InRoom, {104, 0}},
    {"Host", [] { return *RoleChangeMessage(105, 7); }, Lobby, {105, 7}},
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
       // Holds the block through a shared pointer, where WithData moves a byte list into the
       // record; both must encode alike.
       m.Data = DataBlock(std::make_shared<const Bytes>(Bytes{5, 6}));
       m.LongValue = 2;
       return m;
     },
     InRoom, {73, 2, 0, 0, 0, 5, 6}},
    {"EventLogHeaderBuilt", [] { return *PageFrameMessage(73, Shared({5, 6, 7})); }, InRoom,
     {73, 3, 0, 0, 0, 5, 6, 7}},
    {"RoomStateEmptyRoomIsFourBytes", [] { return *RoomViewMessage(101, 2, {}); }, Lobby,
     {101, 2, 0, 0}},
    {"RoomState", [] { return *RoomViewMessage(101, 4, {1, 2, 3}); }, InRoom,
     {101, 4, 3, 0, 1, 2, 3}},
    {"RoomPreview", [] { return *RoomViewMessage(109, 1, {0xAA}); }, Lobby,
     {109, 1, 1, 0, 0xAA}},
    {"RoomList", [] { return *RoomListMessage(Shared(Str("1\r\n"))); }, Lobby,
     {102, 3, 0, 0, 0, '1', '\r', '\n'}},
    {"RoomListEmpty", [] { return *RoomListMessage(nullptr); }, Lobby, {102, 0, 0, 0, 0}},
    {"MemberLeftHasNoLengthField", [] { return *MemberLeftMessage(2, 1, 0, 1, 3); }, InRoom,
     {103, 2, 1, 0, 1, 3}},
    {"MemberJoined", [] { return *MemberJoinedMessage(3, 1, "anna"); }, InRoom,
     {110, 3, 1, 4, 'a', 'n', 'n', 'a'}},
    {"MemberJoinedIdCutByWidth", [] { return *MemberJoinedMessage(3, 1, std::string(257, 'a')); },
     InRoom, {110, 3, 1, 1, 'a'}},
    {"UserLoggedInWholeMessage",
     [] { return *WholeFrameMessage(129, Shared({129, 2, 'j', 'o'})); }, Lobby,
     {129, 2, 'j', 'o'}},
    {"OnlineUsersWholeMessage",
     [] { return *WholeFrameMessage(131, Shared({131, 3, 0, 1, 1, 'x'})); }, Lobby,
     {131, 3, 0, 1, 1, 'x'}},
    {"UserListEmptyRoom", [] { return *WholeFrameMessage(131, Shared({131, 0, 0})); }, Lobby,
     {131, 0, 0}},
    {"ServerStatusWholeMessage",
     [] { return *WholeFrameMessage(251, Shared(Cat({{251, 0, 0, 0, 0}, Le32(5), Le32(2)}))); },
     Lobby, Cat({{251, 0, 0, 0, 0}, Le32(5), Le32(2)})},
    {"TextMessage", [] { return *PrivateTextMessage("ab", "c", ""); }, Lobby,
     {132, 2, 'a', 'b', 1, 'c', 0}},
    {"TextMessageEachTextCutByItsWidth",
     [] { return *PrivateTextMessage(std::string(258, 's'), "c", std::string(256, 't')); },
     Lobby, {132, 2, 's', 's', 1, 'c', 0}},
    {"MediaInRoom", [] { return WithData(137, {1, 2}); }, InRoom, {137, 2, 0, 0, 0, 1, 2}},
    {"MediaInLobbyWhenWanted", [] { return WithData(139, {1}); }, Lobby, {139, 1, 0, 0, 0, 1}},
    {"MediaInRoomIgnoresLobbySwitch", [] { return WithData(138, {1}); }, Recipient{true, true},
     {138, 1, 0, 0, 0, 1}},
    {"Directory", [] { return *LineListMessage(140, Shared(Str("a:b"))); }, Lobby,
     {140, 3, 0, 'a', ':', 'b'}},
    {"DirectoryAbsent", [] { return *LineListMessage(140, nullptr); }, Lobby, {140, 0, 0}},
    {"FriendList", [] { return *FriendListMessage(156, "x"); }, Lobby, {156, 1, 0, 'x'}},
    {"OnlineFriendsEmpty", [] { return *FriendListMessage(169, ""); }, Lobby, {169, 0, 0}},
    {"Signal", [] { auto m = Msg(147); m.P1 = 1; m.P2 = 2; m.P3 = 3; return m; }, InRoom,
     {147, 1, 2, 3}},
    {"RoomBlock", [] { auto m = WithData(148, {4, 5}); m.P1 = 9; return m; }, Lobby,
     {148, 9, 2, 0, 0, 0, 4, 5}},
    {"FriendAdded", [] { return *CountedTextMessage(161, "bo:B"); }, Lobby,
     {161, 4, 'b', 'o', ':', 'B'}},
    {"FriendDeleted", [] { return *CountedTextMessage(162, "bo"); }, Lobby, {162, 2, 'b', 'o'}},
    {"FriendRequest", [] { return *CountedTextMessage(170, "bo"); }, Lobby, {170, 2, 'b', 'o'}},
    {"NicknameChanged", [] { return *CountedTextMessage(164, "bo:X"); }, Lobby,
     {164, 4, 'b', 'o', ':', 'X'}},
    {"FriendOnline", [] { return *CountedTextMessage(167, "bo"); }, Lobby, {167, 2, 'b', 'o'}},
    {"FriendOfflineCutByWidth", [] { return *CountedTextMessage(168, std::string(258, 'b')); },
     Lobby, {168, 2, 'b', 'b'}},
    {"Invitation", [] { return *InvitationMessage(4, "ann", "pw"); }, Lobby,
     {165, 4, 3, 2, 'a', 'n', 'n', 'p', 'w'}},
    {"InvitationWithoutPassword", [] { return *InvitationMessage(0, "ann", ""); }, Lobby,
     {165, 0, 3, 0, 'a', 'n', 'n'}},
    {"InvitationTextsCutByWidth",
     [] { return *InvitationMessage(0, std::string(257, 'a'), std::string(258, 'p')); }, Lobby,
     {165, 0, 1, 2, 'a', 'p', 'p'}},
    {"Presence", [] { return *PresenceMessage(183, 2, "bo"); }, Lobby, {183, 2, 2, 'b', 'o'}},
    {"RoomClosed", [] { return *RoomClosedMessage(); }, Lobby, {184}},
    {"VideoSlot", [] { return *VideoSlotMessage(1, 5); }, InRoom, {208, 1, 5}},
};

// The row's name becomes part of the test's name, so it must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(ServerMessages, QueuedBytes, ::testing::ValuesIn(kQueuedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Tries each possible code for a room member, so the recipient is no reason for a refusal. A code
// must produce bytes exactly when it is in kRelayedCodes or has a builder in Composed; a code
// added to the encoder therefore has to be added to one of those as well.
TEST(ServerMessageEncoder, ExactlyTheQueuedCodesProduceBytes) {
  auto out = NewBuffer();
  for (int code = 0; code < 256; ++code) {
    // Without a leftover byte, the check for length 0 after a refusal would pass even if the
    // encoder never cleared the buffer.
    out->Raw("x", 1);
    const bool wrote = EncodeQueued(Plausible(uint8_t(code)), InRoom, *out);
    const bool queued = kRelayedCodes.count(code) > 0 || Composed(uint8_t(code)) != nullptr;
    EXPECT_EQ(wrote, queued) << "code " << code;
    if (!wrote) EXPECT_EQ(out->Length(), 0) << "code " << code;
    // Every message starts with its code, the prebuilt ones included.
    if (wrote) EXPECT_EQ(out->data()[0], code) << "code " << code;
  }
}

// A server message goes out only from its typed body: a bare record under its code (the
// fields of a request, say) is never sent as one.
TEST(ServerMessageEncoder, ComposedCodesWithoutTheirBodyProduceNothing) {
  auto out = NewBuffer();
  for (int code = 0; code < 256; ++code) {
    // Relayed codes are passed over because a bare record is their proper form.
    if (!Composed(uint8_t(code)) || kRelayedCodes.count(code)) continue;
    out->Raw("x", 1);
    // The record has its texts, numbers and block filled in consistently, so the refusal comes
    // from the absent body and not from an empty or broken field.
    EXPECT_FALSE(EncodeQueued(Relayed(uint8_t(code)), InRoom, *out)) << "code " << code;
    EXPECT_EQ(out->Length(), 0) << "code " << code;
  }
}

TEST(ServerMessageEncoder, QueuedSizeOfEveryCodeIsWhatItsEncodingWrites) {
  auto out = NewBuffer();
  for (int code = 0; code < 256; ++code) {
    const Message m = Plausible(uint8_t(code));
    QueuedTail tail;
    const bool wrote = EncodeQueued(m, InRoom, *out, &tail);
    // When a tail is returned, the buffer holds just the head, so the two lengths are added: a
    // 5-byte relayed block with a 5-byte head counts as 10. A code that is not sent must count as
    // 0, or a queue would account for bytes that never leave it.
    EXPECT_EQ(QueuedSize(m), wrote ? size_t(out->Length()) + tail.Size : 0u) << "code " << code;
  }
}

// The code is refused for all three kinds of recipient although the record's fields are
// consistent, so neither the room nor the media switch makes a difference.
TEST(ServerMessageEncoder, RoomSettingsCopiesProduceNothing) {
  auto out = NewBuffer();
  Message m = Relayed(CMD_ROOM_SETTINGS);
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
    // The same record is accepted for a member, which shows that the refusals above come from the
    // recipient and not from the record.
    EXPECT_TRUE(EncodeQueued(m, InRoom, *out)) << "code " << code;
  }
}

TEST(ServerMessageEncoder, MediaFramesFollowTheLobbySwitch) {
  struct Case { Recipient to; bool wrote; };
  // The switch counts only outside a room, so of the four combinations just the lobby connection
  // with media off gets nothing.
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
  for (uint8_t code : {71, 73, 75, 137, 139, 148}) {
    // The block has 5 bytes, so 6 is the smallest length that reads past it. The extreme values
    // cover a check that converts the sign away or overflows when the header size is added:
    // INT32_MAX plus 5 does not fit in an int32_t.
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
    // Zero agrees with an absent block, so the message goes out as a header with length 0.
    none.LongValue = 0;
    EXPECT_TRUE(EncodeQueued(none, InRoom, *out)) << int(code);
  }
}

// Relayed blocks and the room list carry a four-byte length, so an oversized one is refused whole
// and not cut as the counted texts are. Each code is tried at the largest block that fits and at
// one byte more.
TEST(ServerMessageEncoder, RelayedBlocksMustFitTheSendBuffer) {
  struct Case { uint8_t code; size_t largest; };
  // Code and int32 length leave 99,999 bytes; 148's tag byte leaves 99,998.
  const Case cases[] = {{137, 99999}, {139, 99999}, {71, 99999}, {75, 99999}, {102, 99999},
                        {148, 99998}};
  // The room list is the server's own, the others are relayed.
  auto make = [](uint8_t code, size_t n) {
    return code == 102 ? *RoomListMessage(Shared(Pattern(n))) : WithData(code, Pattern(n));
  };
  auto out = NewBuffer();
  for (const Case& c : cases) {
    Message fits = make(c.code, c.largest);
    ASSERT_TRUE(EncodeQueued(fits, InRoom, *out)) << int(c.code);
    // The largest block fills the buffer to the last byte: 1 + 4 + 99,999 for most codes, and 1 +
    // 1 + 4 + 99,998 for 148.
    EXPECT_EQ(out->Length(), SendBuffer::Size);
    EXPECT_EQ(QueuedSize(fits), size_t(SendBuffer::Size)) << int(c.code);
    const ByteList written = Written(*out);
    // Comparing the end of the buffer with the pattern shows that the whole block was written, in
    // place and up to its last byte.
    EXPECT_EQ(ByteList(written.end() - c.largest, written.end()), Pattern(c.largest));

    Message tooBig = make(c.code, c.largest + 1);
    EXPECT_FALSE(EncodeQueued(tooBig, InRoom, *out)) << int(c.code);
    EXPECT_EQ(out->Length(), 0);
    // The size must be 0 for a message that is refused, so that the count agrees with what is
    // sent.
    EXPECT_EQ(QueuedSize(tooBig), 0u) << int(c.code);
  }
}

TEST(ServerMessageEncoder, CountedTextsAreCutToTheirWidth) {
  const std::string text(300, 'q');
  auto out = NewBuffer();
  // The sender's length byte already holds 300 mod 256.
  Message chat = Msg(2);
  chat.Text1 = text;
  // 300 - 256 = 44, so the length byte and the expected text both come to 44.
  chat.P1 = static_cast<uint8_t>(text.size());
  ASSERT_TRUE(EncodeQueued(chat, InRoom, *out));
  EXPECT_EQ(Written(*out), Cat({{2, 44}, ByteList(44, 'q')}));

  for (uint8_t code : {150, 161, 162, 166}) {
    // Replies are written straight into the buffer without a queued record, yet follow the same
    // cut. Each call must also replace the previous reply, since the whole buffer is compared.
    ReplyCounted(*out, code, text);
    EXPECT_EQ(Written(*out), Cat({{code, 44}, ByteList(44, 'q')}));
  }
}

TEST(ServerMessageEncoder, ShortBlocksAreCutToTheirWidth) {
  const ByteList big = Pattern(70000);
  // 4464, or 0x1170, so the length goes out as 0x70, 0x11 and 4464 bytes follow. These codes have
  // a two-byte length, which makes the cut modulo 65,536.
  const uint16_t cut = 70000 - 65536;
  auto out = NewBuffer();
  for (uint8_t code : {140, 156, 169}) {
    const Message m = *LineListMessage(code, Shared(big));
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
  // A third owner would mean that encoding kept a reference to the block beyond the call.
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
  // The head is the code and the four-byte length, 5 bytes together; 148 also carries P1 as a tag
  // byte, which makes 6.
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
    // Pointer equality, not equal content, proves that nothing was copied. It also means the
    // record's block must stay alive until the tail has been sent.
    EXPECT_EQ(tail.Data, m.Data.data());
    EXPECT_EQ(tail.Size, 1000u);
    auto whole = std::make_unique<SendBuffer>();
    ASSERT_TRUE(EncodeQueued(m, inRoom, *whole));
    ASSERT_EQ(size_t(whole->Length()), c.head + 1000);
    // Encoding without a tail must give the same head followed by the block, so a receiver sees
    // the same bytes either way.
    EXPECT_TRUE(std::equal(out->data(), out->data() + c.head, whole->data()));
  }
  Message chat;
  chat.Command = 2;
  chat.Text1 = "hi";
  chat.P1 = 2;
  auto out = std::make_unique<SendBuffer>();
  // Starts with a made-up pointer and size, which are never dereferenced. The encoder has to reset
  // both for a message without a tail; otherwise a sender reusing the variable would append 7
  // bytes from a stale address.
  QueuedTail tail{reinterpret_cast<const uint8_t*>(1), 7};
  ASSERT_TRUE(EncodeQueued(chat, inRoom, *out, &tail));
  EXPECT_EQ(tail.Size, 0u) << "everything else is written whole";
  EXPECT_EQ(tail.Data, nullptr);
}

}  // namespace
}  // namespace zul
