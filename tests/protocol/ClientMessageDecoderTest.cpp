/*
 * Feeds hand-written client bytes into a receive ring and has the decoder take them one message at
 * a time, against a fake context in place of a connection. Tests set the login and room state on
 * the context, call DecodeOnce, then look at the record, the bytes left in the ring, and the
 * context's stop flag, page acknowledgement, byte count and log. True means a message was
 * consumed, which need not leave a record. False means that bytes are missing or that the
 * connection must end, and Stop tells the two apart.
 */
#include <gtest/gtest.h>

#include <memory>

#include "FakeDecodeContext.h"
#include "protocol/Requests.h"
#include "protocol/Codes.h"

namespace zul {
using namespace zul::protocol;
namespace {
using test::FakeDecodeContext;
using test::Feed;
using test::Login;
using test::DecodeOnce;
using test::Wire;

// gtest builds a new fixture for each test, so no login state, log line or leftover byte passes
// from one test to the next.
struct DecoderFixture : ::testing::Test {
  std::unique_ptr<ReceiveRing> ring = std::make_unique<ReceiveRing>();
  FakeDecodeContext ctx;
};

using Decoder = DecoderFixture;

TEST_F(Decoder, LoginSplitInsideThePasswordIsTakenOnceWhole) {
  Wire w = Login("alice", "secret", 3);
  // The first part is two bytes short of the whole message.
  const size_t cut = w.b.size() - 2;
  Feed(*ring, Wire{{w.b.begin(), w.b.begin() + cut}});
  EXPECT_FALSE(DecodeOnce(*ring, ctx));
  // The decoder must leave a partial message untouched: had it taken a prefix, the next attempt
  // would start reading in the middle.
  EXPECT_EQ(ring->StoredCount(), int32_t(cut)) << "nothing consumed";
  EXPECT_FALSE(ctx.Message);

  Feed(*ring, Wire{{w.b.begin() + cut, w.b.end()}});
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  ASSERT_TRUE(ctx.Message);
  const auto& m = *ctx.Message;
  EXPECT_EQ(m.Command, CMD_LOGIN);
  EXPECT_EQ(m.Text1, "alice");
  EXPECT_EQ(m.Text2, "secret");
  EXPECT_EQ(m.P1, 3);
  // The four-byte client version of a login travels in LongValue.
  EXPECT_EQ(m.LongValue, ClientVersion);
  EXPECT_EQ(ring->StoredCount(), 0);
  EXPECT_EQ(ctx.LastCommand, CMD_LOGIN);
}

TEST_F(Decoder, LoginWaitsForItsLengthByteCount) {
  // The leading length promises more bytes than the fields need: not taken until they come.
  Wire w;
  // After the length byte come 3 + 4 + 2 = 9 bytes, which complete the fields, while the length
  // says 40. With the 40 fill bytes there are 49, enough to take the message.
  w.u8(141).u8(40).u8(1).u8(1).u8(1).i32(ClientVersion).raw("ab");
  Feed(*ring, w);
  EXPECT_FALSE(DecodeOnce(*ring, ctx));
  Feed(*ring, Wire{}.fill(40));
  EXPECT_TRUE(DecodeOnce(*ring, ctx));
}

TEST_F(Decoder, TwoMessagesInOneSegmentAreTakenInOrder) {
  ctx.loggedIn = true;
  // Chat is code, length byte and text, so the second message starts right after "hi". Taking one
  // byte too many or too few would spoil the 102.
  Feed(*ring, Wire{}.u8(2).text("hi").u8(102));
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_EQ(ctx.Message->Command, CMD_ROOM_CHAT);
  EXPECT_EQ(ctx.Message->Text1, "hi");
  // P1 holds the length of the text, not a value of its own.
  EXPECT_EQ(ctx.Message->P1, 2);
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_EQ(ctx.Message->Command, CMD_ROOM_LIST);
  EXPECT_EQ(ctx.LastCommand, CMD_ROOM_LIST);
  EXPECT_FALSE(DecodeOnce(*ring, ctx));
}

TEST_F(Decoder, RoomEventWithText) {
  ctx.loggedIn = true;
  Feed(*ring, Wire{}.u8(70).i32(-5));
  EXPECT_FALSE(DecodeOnce(*ring, ctx)) << "text length byte not there yet";
  // Code and four-byte value are there, 1 + 4 bytes, and all stay stored until the text's length
  // byte arrives. A length of 0 then completes the message with an empty text.
  EXPECT_EQ(ring->StoredCount(), 5);
  Feed(*ring, Wire{}.u8(0));
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_EQ(ctx.Message->LongValue, -5);
  EXPECT_EQ(ctx.Message->Text1, "");
  EXPECT_EQ(ctx.Message->P1, 0);
}

TEST_F(Decoder, EnterRoomLogsEachAttemptWithIncompletePassword) {
  ctx.loggedIn = true;
  Feed(*ring, Wire{}.u8(101).u8(3).u8(4).raw("pa"));
  EXPECT_FALSE(DecodeOnce(*ring, ctx));
  EXPECT_FALSE(DecodeOnce(*ring, ctx));
  // The line is written by an attempt that finds the password short, so a slow sender repeats it.
  // Here it comes twice; the third attempt, with "pass" complete, adds nothing.
  EXPECT_EQ(ctx.log, (std::vector<std::string>{"make room exit :3", "make room exit :3"}));
  Feed(*ring, Wire{}.raw("ss"));
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_EQ(ctx.Message->P1, 3);
  EXPECT_EQ(ctx.Message->Text1, "pass");
  EXPECT_EQ(ctx.log.size(), 2u);
}

// Each command, whole, sent before login: allowed ones parse, the rest end the connection
// without producing a record.
struct BeforeLoginCase {
  uint8_t code;
  Wire bytes;
  bool allowed;
};

TEST_F(Decoder, OnlyTheLoginCommandsAreTakenBeforeLogin) {
  // The messages are meant to be whole, so a refusal comes from the access rule and not from
  // missing bytes. The allowed seven match the registry's commands open before login.
  const std::vector<BeforeLoginCase> cases = {
      {112, Wire{}.u8(112), true},
      {188, Wire{}.u8(188).text("someid"), true},
      {189, Wire{}.u8(189).u8(1).u8(1).u8(1).raw("abc"), true},
      {210, Wire{}.u8(210).text("bob"), true},
      {209, Wire{}.u8(209).u8(1).text("x"), true},
      {255, Wire{}.u8(255).u8(4).u8(1).u8(1).raw("kp"), true},
      {141, Login("a", "b"), true},
      {2, Wire{}.u8(2).text("hi"), false},
      {102, Wire{}.u8(102), false},
      {118, Wire{}.u8(118).u8(4), false},
      {128, Wire{}.u8(128), false},
      {137, Wire{}.u8(137).i32(1).u8(0), false},
      {146, Wire{}.u8(146), false},
      {71, Wire{}.u8(71).i32(1).u8(0).u8(0).u8(0).u8(1).u8(9), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.code));
    // These hide the fixture's members on purpose of the loop: a stop flag or leftover bytes from
    // one case would decide the next.
    auto ring = std::make_unique<ReceiveRing>();
    FakeDecodeContext ctx;
    Feed(*ring, c.bytes);
    const bool ok = DecodeOnce(*ring, ctx);
    EXPECT_EQ(ok, c.allowed);
    EXPECT_EQ(ctx.Stop, !c.allowed);
    if (!c.allowed) {
      EXPECT_FALSE(ctx.Message);
    }
    // A page frame is acknowledged however it ends, once it is whole.
    EXPECT_EQ(ctx.AckPage, c.code == 71);
  }
  // Cut short, it is not.
  auto ring = std::make_unique<ReceiveRing>();
  FakeDecodeContext ctx;
  // The frame promises a block of 6 bytes and brings one. The refusal before login does not wait
  // for the rest, but the acknowledgement does.
  Feed(*ring, Wire{}.u8(71).i32(6).u8(0));
  EXPECT_FALSE(DecodeOnce(*ring, ctx));
  EXPECT_TRUE(ctx.Stop);
  EXPECT_FALSE(ctx.AckPage);
}

TEST_F(Decoder, UnknownCodeZeroEndsTheConnection) {
  Feed(*ring, Wire{}.u8(0));
  EXPECT_FALSE(DecodeOnce(*ring, ctx));
  EXPECT_TRUE(ctx.Stop);
  EXPECT_EQ(ctx.log, std::vector<std::string>{"Unknown command : 10.0.0.9 0"});

  FakeDecodeContext in;
  in.loggedIn = true;
  auto r2 = std::make_unique<ReceiveRing>();
  // The chat line comes first so that there is a previous command to log: after login the line
  // names the user, the unknown code 0 and the last command, 2.
  Feed(*r2, Wire{}.u8(2).text("x").u8(0));
  ASSERT_TRUE(DecodeOnce(*r2, in));
  EXPECT_FALSE(DecodeOnce(*r2, in));
  EXPECT_EQ(in.Stop, true);
  EXPECT_EQ(in.log, std::vector<std::string>{"Unknown command : alice / 0 lastcmd2"});
}

TEST_F(Decoder, CommandsWithoutEffectAreAccepted) {
  ctx.loggedIn = true;
  // The first two codes are consumed and return true with no record, so callers must test Message
  // even after a success. The third does leave one.
  Feed(*ring, Wire{}.u8(146).u8(142).u8(152));
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_FALSE(ctx.Message);
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_FALSE(ctx.Message);
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_EQ(ctx.Message->Command, CMD_NOTICE);
  EXPECT_FALSE(ctx.Stop);
}

TEST_F(Decoder, SessionCommandsCarryTheirValues) {
  ctx.loggedIn = true;
  // Three messages of 1, 2 and 7 bytes in one segment: a bare code, a code with a seat, and a
  // presence state followed by a counted text.
  Feed(*ring, Wire{}.u8(112).u8(118).u8(9).u8(183).u8(2).text("busy"));
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  ASSERT_TRUE(ctx.Message);
  EXPECT_EQ(ctx.Message->Command, CMD_KEEP_ALIVE);
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  ASSERT_TRUE(ctx.Message);
  EXPECT_EQ(VideoBaseRequest{*ctx.Message}.Seat(), 9);
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_EQ(ctx.Message->Command, CMD_PRESENCE);
  EXPECT_EQ(PresenceRequest{*ctx.Message}.State(), 2);
  EXPECT_EQ(ring->StoredCount(), 0) << "the presence text is read and dropped";
}

TEST_F(Decoder, PageFramesAreAcknowledgedInAndOutOfARoom) {
  ctx.loggedIn = true;
  // The context is reused, so the lobby pass also needs the record of the room pass to be gone: a
  // stale one would fail its last check.
  for (bool inRoom : {true, false}) {
    SCOPED_TRACE(inRoom);
    ctx.inRoom = inRoom;
    // The length 6 covers the block 0, 4, 7, 33, 1, 2. The request reads first page 4 and last
    // page 7 from it, P1 is 33, and all six bytes stay in Data.
    Feed(*ring, Wire{}.u8(71).i32(6).u8(0).u8(4).u8(7).u8(33).u8(1).u8(2));
    ASSERT_TRUE(DecodeOnce(*ring, ctx));
    EXPECT_TRUE(ctx.AckPage);
    EXPECT_EQ(ring->StoredCount(), 0);
    if (inRoom) {
      ASSERT_TRUE(ctx.Message);
      EXPECT_EQ(PageStartRequest{*ctx.Message}.FirstPage(), 4);
      EXPECT_EQ(PageStartRequest{*ctx.Message}.LastPage(), 7);
      EXPECT_EQ(ctx.Message->P1, 33);
      EXPECT_EQ(ctx.Message->LongValue, 6);
      EXPECT_EQ(ctx.Message->Data.size(), 6u);
    } else {
      EXPECT_FALSE(ctx.Message);
    }
  }
  ctx.inRoom = true;
  Feed(*ring, Wire{}.u8(72).i32(2).u8(5).u8(6));
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_EQ(ctx.Message->P1, 5);
}

TEST_F(Decoder, MediaCountsReadBytesAndIsDroppedInTheLobby) {
  ctx.loggedIn = true;
  Feed(*ring, Wire{}.u8(137).i32(10).fill(10));
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_FALSE(ctx.Message);
  // Media dropped in the lobby is still counted as read.
  EXPECT_EQ(ctx.readBytes, 10);
  ctx.inRoom = true;
  Feed(*ring, Wire{}.u8(139).i32(1000).fill(999));
  EXPECT_FALSE(DecodeOnce(*ring, ctx)) << "block incomplete";
  // The count moves only when the block is complete, so repeated attempts on a partial block do
  // not add it again. Once the last byte is in, it is 10 + 1000 = 1010.
  EXPECT_EQ(ctx.readBytes, 10);
  Feed(*ring, Wire{}.fill(1));
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_EQ(ctx.readBytes, 1010);
  EXPECT_EQ(ctx.Message->Data.size(), 1000u);
  EXPECT_TRUE(ctx.Message->Data.isOwned());
}

// Block lengths that can never be stored or sent end the connection at once, before any
// byte of the block has arrived.
struct BlockCase {
  uint8_t code;
  int32_t n;
  bool refused;
};

TEST_F(Decoder, BlockLengthLimits) {
  // For 137 the largest accepted length is 99999. For 148 it is one less, as that message has one
  // more byte before its length: 1 + 4 + 99999 and 1 + 1 + 4 + 99998 both make 100004 bytes.
  // Negative lengths are refused down to INT32_MIN.
  const std::vector<BlockCase> cases = {
      {137, -1, true},     {137, 99999, false}, {137, 100000, true}, {73, 99999, false},
      {75, 100000, true},  {148, 99998, false}, {148, 99999, true},  {139, 1999001, true},
      {148, INT32_MIN, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.code) << " " << c.n);
    auto ring = std::make_unique<ReceiveRing>();
    FakeDecodeContext ctx;
    ctx.loggedIn = ctx.inRoom = true;
    Wire w;
    w.u8(c.code);
    if (c.code == 148) w.u8(1);
    w.i32(c.n);
    Feed(*ring, w);
    // Accepted lengths return false too, because no byte of the block has been fed. Only Stop
    // separates waiting from refusal.
    EXPECT_FALSE(DecodeOnce(*ring, ctx));
    EXPECT_EQ(ctx.Stop, c.refused);
    if (c.refused) {
      ASSERT_EQ(ctx.log.size(), 1u);
      EXPECT_EQ(ctx.log[0], "Refused block : alice / " + std::to_string(c.code) + " length " +
                                std::to_string(c.n));
    }
  }
}

TEST_F(Decoder, RecordFieldsOfTheOtherCommands) {
  ctx.loggedIn = true;
  // Seven messages back to back: a decoder that misjudges the size of one shifts all that follow,
  // and the empty ring at the end shows that the sizes add up.
  Feed(*ring, Wire{}
                  .u8(100).text("my room").u8(10).u8(2).u8(1).text("pw")
                  .u8(132).text("me").text("you").text("hello")
                  .u8(148).u8(7).i32(3).fill(3)
                  .u8(165).u8(4).text("bob")
                  .u8(203).u8(2).u8(1).u8(2)
                  .u8(208).u8(3).u8(12)
                  .u8(147).u8(1).u8(2).u8(3));
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  auto m = ctx.Message;
  EXPECT_EQ(std::tie(m->Text1, m->Text2), std::make_tuple(std::string("my room"), std::string("pw")));
  EXPECT_EQ(std::make_tuple(m->P1, m->P2, m->P3), std::make_tuple(10, 2, 1));
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  m = ctx.Message;
  EXPECT_EQ(m->Text3, "hello");
  // The lengths of the three texts, "me", "you" and "hello".
  EXPECT_EQ(std::make_tuple(m->P1, m->P2, m->P3), std::make_tuple(2, 3, 5));
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  m = ctx.Message;
  EXPECT_EQ(m->P1, 7);
  EXPECT_EQ(m->LongValue, 3);
  EXPECT_EQ(m->Data.size(), 3u);
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_EQ(ctx.Message->P1, 4);
  EXPECT_EQ(ctx.Message->Text1, "bob");
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  // For 203 the byte after the code is the block length, here 2, and it is kept in LongValue.
  EXPECT_EQ(ctx.Message->LongValue, 2);
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_EQ(std::make_tuple(ctx.Message->P1, ctx.Message->P2),
            std::make_tuple(3, 12));
  ASSERT_TRUE(DecodeOnce(*ring, ctx));
  EXPECT_EQ(ctx.Message->P3, 3);
  EXPECT_EQ(ring->StoredCount(), 0);
}

}  // namespace
}  // namespace zul
