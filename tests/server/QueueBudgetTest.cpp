// A client flooding another that reads slowly or not at all: whatever the message, what the
// server keeps for the reader stays under its cap, and then the reader is let go or the
// sender is slowed to what the reader takes.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <QElapsedTimer>

#include "LiveServer.h"
#include "SlowLink.h"
#include "net/Connection.h"
#include "protocol/ServerMessageEncoder.h"
#include "state/Outbox.h"

namespace zul {
namespace {
using namespace zul::client;
using test::LiveServer;
using test::Pump;
using test::PumpUntil;
using test::SmallReceiveBuffer;

// What the reader's queues hold, worked out from the records themselves: the bytes each will
// be written as, and the record.
int64_t HeldFor(const OnlineUser& u) {
  static SendBuffer out;
  int64_t held = 0;
  for (const MessageQueue* q : {&u.UrgentQueue, &u.SendQueue, &u.BulkQueue})
    for (const MessagePtr& m : *q) {
      EncodeQueued(*m, Recipient{true, false}, out);
      held += out.Length() + QueuedRecordCost;
    }
  return held;
}

// Takes what the socket has, up to `most` bytes, without waiting; -1 once it is closed.
ssize_t Discard(int fd, size_t most) {
  static uint8_t sink[64 * 1024];
  size_t taken = 0;
  while (taken < most) {
    const ssize_t n = recv(fd, sink, std::min(sizeof sink, most - taken), MSG_DONTWAIT);
    if (n == 0) return -1;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ssize_t(taken) : -1;
    taken += size_t(n);
  }
  return ssize_t(taken);
}

struct Flood {
  const char* Name;
  bool InRoom;  // sent inside a room both are members of
  Bytes (*One)();
};

Bytes ChatLine() { return Chat(std::string(250, 'c')); }
Bytes Private() { return TextMessage("flood1", "reader", std::string(250, 'p')); }
Bytes Signal4() { return Signal(1, 2, 3); }
Bytes EventText() { return RoomEventText(7, std::string(200, 'e')); }
Bytes Event() { return RoomEvent(58, 7); }
Bytes Floor() { return SetRole(1, 1); }
Bytes Invitation() { return Bytes{165, 1, 6, 'r', 'e', 'a', 'd', 'e', 'r'}; }

enum class Reader { Deaf, Slow };

struct FloodCase {
  Flood What;
  Reader How;
};

std::string CaseName(const ::testing::TestParamInfo<FloodCase>& p) {
  return std::string(p.param.What.Name) + (p.param.How == Reader::Deaf ? "AtADeafReader" : "AtASlowReader");
}

class SlowReaderFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(SlowReaderFlood, StaysUnderTheQueueCapThenEndsTheReaderOrSlowsTheSender) {
  const FloodCase& c = GetParam();
  LiveServer s;
  s.AddAccount("flood1", "secret1");
  s.AddAccount("reader", "secret1");
  auto flooder = s.LoggedIn("flood1");
  ASSERT_TRUE(flooder);
  auto reader = s.Connect();
  ASSERT_TRUE(reader);
  SmallReceiveBuffer(reader->Fd());
  ASSERT_TRUE(reader->Send(Login("reader", "secret1")));
  ASSERT_TRUE(reader->NextOf(0));
  if (c.What.InRoom) {
    ASSERT_TRUE(flooder->Send(MakeRoom("flood", 5, 0, 0, "")));
    ASSERT_TRUE(flooder->NextOf(100));
    ASSERT_TRUE(reader->Send(EnterRoom(1, "")));
    ASSERT_TRUE(reader->NextOf(101));
  }
  reader->Drain(100);
  flooder->Drain(100);
  OnlineUser* target = s.State().WalkOnline("reader");
  ASSERT_TRUE(target);

  // Enough to pass the cap one and a half times over, whatever the message, after what the sockets take.
  const Bytes one = c.What.One();
  Bytes burst;
  for (int i = 0; i < 256; ++i) burst.insert(burst.end(), one.begin(), one.end());
  const int64_t wanted = 3 * int64_t(DefaultQueueLimits.QueuedBytesPerConnection) / 2 / (int64_t(one.size()) + QueuedRecordCost) * int64_t(one.size()) + (1 << 20);
  int64_t sent = 0;
  size_t at = 0;
  int64_t most = 0;
  bool readerGone = false;
  QElapsedTimer clock, idle, lastLook;
  clock.start();
  idle.start();
  lastLook.start();
  while (sent < wanted && clock.elapsed() < 60000) {
    const ssize_t n = send(flooder->Fd(), burst.data() + at, burst.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
      at = (at + size_t(n)) % burst.size();
      idle.restart();
    }
    Pump();
    Discard(flooder->Fd(), SIZE_MAX);  // what the flood echoes to its sender
    // A quarter of what one pass of the sender brings it: each pump runs at least that pass,
    // so the reader falls behind however few or many passes a pump holds.
    if (c.How == Reader::Slow &&
        Discard(reader->Fd(), net::Connection::MaxMessagesPerPass / 4 * one.size()) < 0)
      break;
    OnlineUser* u = s.State().WalkOnline("reader");
    if (!u) {
      readerGone = true;
      break;
    }
    if (lastLook.elapsed() >= 20) {
      most = std::max(most, HeldFor(*u));
      ASSERT_LE(most, DefaultQueueLimits.QueuedBytesPerConnection) << "after " << sent << " bytes of the flood";
      lastLook.restart();
    }
    // Held back: the server reads the sender no further while the reader is behind.
    if (idle.elapsed() > 1500) break;
  }
  if (c.How == Reader::Deaf) {
    EXPECT_TRUE(readerGone || PumpUntil([&] { return !s.State().WalkOnline("reader"); }, 8000))
        << "a reader that takes nothing is let go";
  } else if (readerGone) {
    // Slower than the flood for long enough, it counts as stalled: let go at the cap, and said so.
    EXPECT_TRUE(s.LogContains("Send queue overflow : reader"));
  } else {
    EXPECT_GT(most, 0) << "the flood was queued for it";
  }
}

const Flood Floods[] = {
    {"Chat", true, ChatLine},         {"PrivateText", false, Private}, {"Signal", true, Signal4},
    {"EventText", true, EventText},   {"Event", true, Event},          {"Floor", true, Floor},
    {"Invitation", false, Invitation},
};

std::vector<FloodCase> AllCases() {
  std::vector<FloodCase> cases;
  for (const Flood& f : Floods)
    for (Reader r : {Reader::Deaf, Reader::Slow}) cases.push_back({f, r});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, SlowReaderFlood, ::testing::ValuesIn(AllCases()), CaseName);

// A connection executes a few messages a pass; what it read beyond them waits in its ring for
// the next pass, even when the client then sends nothing more.
TEST(PassBudget, ABurstSentInOneWriteIsExecutedWholeAndInOrder) {
  LiveServer s;
  s.AddAccount("sender", "secret1");
  s.AddAccount("reader", "secret1");
  auto sender = s.LoggedIn("sender");
  auto reader = s.LoggedIn("reader");
  ASSERT_TRUE(sender && reader);
  ASSERT_TRUE(sender->Send(MakeRoom("burst", 5, 0, 0, "")));
  ASSERT_TRUE(sender->NextOf(100));
  ASSERT_TRUE(reader->Send(EnterRoom(1, "")));
  ASSERT_TRUE(reader->NextOf(101));
  reader->Drain(100);
  constexpr int Count = 40 * net::Connection::MaxMessagesPerPass;
  Bytes burst;
  for (int i = 0; i < Count; ++i) {
    const Bytes one = Signal(uint8_t(i), uint8_t(i >> 8), 7);
    burst.insert(burst.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(sender->Send(burst));
  int got = 0;
  bool inOrder = true;
  while (got < Count) {
    auto f = reader->NextOf(147, 3000);
    if (!f) break;
    inOrder = inOrder && f->U8(0) == uint8_t(got) && f->U8(1) == uint8_t(got >> 8);
    ++got;
  }
  EXPECT_EQ(got, Count);
  EXPECT_TRUE(inOrder);
}

}  // namespace
}  // namespace zul
