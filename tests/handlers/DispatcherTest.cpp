// What the dispatcher decides for a connection from a command code, which the connection
// itself no longer knows: the page frame's acknowledgement, the idle turn's answer, and what
// a queued message counts and logs as it is taken.
#include <gtest/gtest.h>

#include "HandlerRig.h"
#include "handlers/Dispatcher.h"
#include "protocol/Codes.h"
#include "protocol/ServerMessages.h"
#include "state/OnlineUser.h"

namespace zul::test {
namespace {
using namespace zul::client;
using protocol::DecodeOutput;
using protocol::ReceiveRing;

std::vector<uint8_t> ReplyOf(const state::Session& s) {
  return {s.Reply.data(), s.Reply.data() + s.Reply.Length()};
}

struct DecodeCase {
  const char* name;
  bool loggedIn;
  Bytes bytes;
  bool ok;
  bool stop;
  std::vector<uint8_t> reply;  // left for the connection to write before acting on it
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DispatcherDecodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DispatcherDecodes, AcknowledgesAWholePageFrameOnly) {
  const DecodeCase& c = GetParam();
  HandlerRig rig;
  auto s = c.loggedIn ? rig.LoggedIn("framer") : rig.Connect();
  ReceiveRing ring;
  ring.Write(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
  DecodeOutput out;
  s->Reply.Clear();
  ring.Mark();
  EXPECT_EQ(rig.Core().Dispatcher().Decode(ring, *s, out), c.ok);
  EXPECT_EQ(out.Stop, c.stop);
  EXPECT_EQ(ReplyOf(*s), c.reply);
}

Bytes Cut(Bytes b, size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DispatcherDecodes,
    ::testing::Values(
        // Outside a room the frame is read past, and acknowledged all the same.
        DecodeCase{"PageFrameOutsideARoom", true, PageFrame(71, Bytes(40, 1)), true, false, {144}},
        // Before a login it ends the connection, and is still acknowledged.
        DecodeCase{"PageFrameBeforeLogin", false, PageFrame(71, Bytes(40, 1)), false, true, {144}},
        DecodeCase{"HalfAPageFrame", true, Cut(PageFrame(71, Bytes(40, 1)), 10), false, false, {}},
        DecodeCase{"Chat", true, Chat("hi"), true, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DispatcherIdleTurn, KeepsABeforeLoginConnectionAliveEveryFiveSeconds) {
  HandlerRig rig;
  auto s = rig.Connect();
  handlers::Dispatcher& d = rig.Core().Dispatcher();
  const uint32_t start = s->KeepAliveTick + 5001;
  for (auto [now, answered] :
       {std::pair{start, true}, std::pair{start + 4000, false}, std::pair{start + 5001, true}}) {
    SCOPED_TRACE(now - start);
    EXPECT_EQ(d.IdleTurn(*s, now), answered ? state::IdleAnswer::KeepAlive : state::IdleAnswer::InReply);
  }
}

TEST(DispatcherIdleTurn, AnswersAUserCheckedWithinFiveSecondsWithAKeepAlive) {
  HandlerRig rig;
  auto s = rig.LoggedIn("idler");
  s->User().CheckTick = 100000;
  s->Reply.Byte(125);  // the keep-alive is the one answer
  EXPECT_EQ(rig.Core().Dispatcher().IdleTurn(*s, 104000), state::IdleAnswer::KeepAlive);
  EXPECT_EQ(ReplyOf(*s), std::vector<uint8_t>{});
}

struct QueuedCase {
  const char* name;
  uint8_t code;
  int32_t block;
  bool restartsSecond;
  int32_t countedBeforeEncoding;  // added to the user's sent bytes besides the encoded ones
  const char* logged;
};

void PrintTo(const QueuedCase& c, std::ostream* os) { *os << c.name; }

class DispatcherEncodes : public ::testing::TestWithParam<QueuedCase> {};

TEST_P(DispatcherEncodes, CountsAndLogsAQueuedMessageAsItsCodeSays) {
  const QueuedCase& c = GetParam();
  HandlerRig rig;
  auto s = rig.LoggedIn("taker");
  protocol::MessagePtr m;
  if (c.code == protocol::MSG_USER_DIRECTORY) {
    m = protocol::LineListMessage(c.code, std::make_shared<const Bytes>(Bytes{'a', '\r', '\n'}));
  } else {
    m = protocol::NewMessage(c.code);
    m->LongValue = c.block;
    m->Data = protocol::DataBlock(Bytes(static_cast<size_t>(c.block), 3));
  }
  const int32_t before = s->User().SentBytes;
  protocol::SendBuffer out;
  protocol::QueuedTail tail;
  EXPECT_EQ(rig.Core().Dispatcher().EncodeQueued(*s, *m, out, &tail), c.restartsSecond);
  EXPECT_EQ(s->User().SentBytes - before, c.countedBeforeEncoding);
  EXPECT_EQ(rig.LogContains("dbsize : "), c.logged != nullptr);
  if (c.logged) EXPECT_TRUE(rig.LogContains(c.logged));
}

INSTANTIATE_TEST_SUITE_P(Messages, DispatcherEncodes,
                         ::testing::Values(QueuedCase{"PageFrame", 72, 500, true, 500, nullptr},
                                           QueuedCase{"UserDirectory", protocol::MSG_USER_DIRECTORY,
                                                      0, false, 0, "dbsize : 3"},
                                           QueuedCase{"Chat", protocol::CMD_ROOM_CHAT, 0, false, 0,
                                                      nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zul::test
