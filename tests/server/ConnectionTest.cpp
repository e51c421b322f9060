#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "LiveServer.h"
#include "protocol/Codes.h"
#include "net/Connection.h"
#include "common/Tick.h"
#include "state/Outbox.h"

namespace zul {
using namespace zul::accounts;
using namespace zul::net;
namespace {
using test::LiveServer;
using test::PumpUntil;

TEST(Connection, SilentClientGetsKeepAliveAtOnceThenEveryFiveSeconds) {
  ManualTick tick(100000);
  LiveServer s;
  auto c = s.Connect();
  ASSERT_TRUE(c);
  auto first = c->Next(2000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Code, 112);
  tick.Advance(4000);
  EXPECT_FALSE(c->Next(300)) << "not again within five seconds";
  tick.Advance(1500);
  auto second = c->Next(2000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Code, 112);
}

TEST(Connection, UnknownOrPrematureCommandsEndTheConnection) {
  LiveServer s;
  for (const client::Bytes& bytes : {client::Bytes{0}, client::Chat("hi"), client::RoomList()}) {
    auto c = s.Connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Send(bytes));
    EXPECT_TRUE(c->WaitClosed(3000)) << int(bytes[0]);
  }
  EXPECT_TRUE(s.LogHas("Unknown command : 127.0.0.1 0"));
  EXPECT_TRUE(PumpUntil([&] { return s.LogHas("Disconnect No Success user..."); }));
}

// Decoded all the same: a whole page frame sent before login is acknowledged before the end.
TEST(Connection, APageFrameBeforeLoginIsAcknowledgedThenTheConnectionEnds) {
  LiveServer s;
  auto c = s.Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Send(client::PageFrame(72, client::Bytes(4, 1))));
  auto f = c->Next();
  while (f && f->Code == 112) f = c->Next();  // the keep-alive of the first turn
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Code, 144);
  EXPECT_TRUE(c->WaitClosed(3000));
}

TEST(Connection, EndedConnectionReturnsItsRecordAndItsUserRefReadsNil) {
  LiveServer s;
  s.AddAccount("alice", "secret1");
  const size_t free = s.State().FreeUsers.size();
  auto c = s.LoggedIn("alice");
  ASSERT_TRUE(c);
  ASSERT_EQ(s.State().FreeUsers.size(), free - 1);
  OnlineUser* user = Follow(s.State().OnlineUsers.at(0).second);
  ASSERT_TRUE(user);
  const UserRef held = user->Slot;
  QueueSend(*user, NewMessage(MSG_ROOM_CLOSED));  // still queued when the client goes
  c->Close();
  ASSERT_TRUE(PumpUntil([&] { return s.State().FreeUsers.size() == free; }));
  EXPECT_EQ(s.State().FreeUsers.back(), user);
  EXPECT_EQ(Follow(held), nullptr);
  EXPECT_EQ(QueuedMessages(*user), 0u);
  EXPECT_EQ(user->QueuedCount, 0);
  EXPECT_TRUE(s.State().OnlineUsers.empty());
}

// The connection view repaints after the counters start the next second: what it shows is
// kept from the second just ended.
TEST(Connection, EachSecondsSentBytesAreKeptForTheView) {
  LiveServer s;
  s.AddAccount("alice", "secret1");
  auto c = s.LoggedIn("alice");
  ASSERT_TRUE(c);
  OnlineUser* user = Follow(s.State().OnlineUsers.at(0).second);
  ASSERT_TRUE(user);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(c->Send(client::RoomList()));
  EXPECT_TRUE(PumpUntil([&] { return user->SentLastSecond > 0; }));
}

TEST(Connection, ReaderThatStopsIsDisconnectedAtTheBlockedWrite) {
  LiveServer s;
  s.AddAccount("sender", "secret1");
  s.AddAccount("sleeper", "secret1");
  auto sender = s.LoggedIn("sender");
  auto sleeper = std::make_unique<client::Connection>();
  ASSERT_TRUE(sleeper->Connect("127.0.0.1", s.Port(), test::Pump));
  const int small = 4096;
  setsockopt(sleeper->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(sleeper->Send(client::Login("sleeper", "secret1")));
  ASSERT_TRUE(sleeper->NextOf(0));
  ASSERT_TRUE(sender->Send(client::MakeRoom("  room", 10, 0, 0, "")));
  ASSERT_TRUE(sender->NextOf(100));
  ASSERT_TRUE(sleeper->Send(client::EnterRoom(1, "")));
  ASSERT_TRUE(sleeper->NextOf(101));
  // The sleeper reads no more; the sender keeps it supplied until its connection ends.
  const client::Bytes frame = client::Media(137, client::Bytes(8000, 7));
  QElapsedTimer t;
  t.start();
  bool gone = false;
  while (!gone && t.elapsed() < 30000) {
    ASSERT_TRUE(sender->Send(frame));
    sender->Drain(5);
    gone = s.LogContains("sleeper disconnected");
  }
  EXPECT_TRUE(gone);
  EXPECT_GT(t.elapsed(), 4500);
}

// A connection on one end of a socket pair, the test writing to the other.
struct ConnectionOverSocketPair : ::testing::Test {
  LiveServer s;
  int pair[2] = {-1, -1};
  EventLoop loop;
  std::unique_ptr<Connection> conn;

  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    conn = std::make_unique<Connection>(pair[0], "peer", s.core->Dispatcher(), loop);
  }
  void TearDown() override {
    if (pair[1] >= 0) close(pair[1]);
  }
};

TEST_F(ConnectionOverSocketPair, RingIsNotReadOnceOnlyAThousandBytesAreFree) {
  std::vector<uint8_t> chunk(100000, 1);
  auto fill = [&](int32_t n) {
    conn->Ring().Clear();
    while (n > 0) {
      const int32_t k = std::min<int32_t>(n, int32_t(chunk.size()));
      conn->Ring().Write(chunk.data(), k);
      n -= k;
    }
  };
  const uint8_t byte = 9;
  for (auto [stored, reads] : {std::pair{1998999, true}, std::pair{1999000, false}}) {
    SCOPED_TRACE(stored);
    fill(stored);
    ASSERT_EQ(write(pair[1], &byte, 1), 1);
    conn->ReadStep();
    EXPECT_EQ(conn->Ring().StoredCount(), reads ? stored + 1 : stored);
    if (!reads) {
      conn->Ring().Clear();
      conn->ReadStep();  // the byte was left in the socket
      EXPECT_EQ(conn->Ring().StoredCount(), 1);
    }
  }
}

// However long a stream the ring keeps up with, it passes through the ring's first pages
// only: what is resident stays what is held at once.
TEST_F(ConnectionOverSocketPair, AnEmptyRingTakesTheNextBytesAtItsBeginning) {
  std::vector<uint8_t> chunk(100000, 1);
  conn->Ring().Write(chunk.data(), int32_t(chunk.size()));
  conn->Ring().Read(chunk.data(), int32_t(chunk.size()));
  ASSERT_EQ(conn->Ring().WritePos(), 100000);
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_EQ(write(pair[1], bytes, 3), 3);
  conn->ReadStep();
  EXPECT_EQ(conn->Ring().ReadPos(), 0);
  EXPECT_EQ(conn->Ring().WritePos(), 3);
  ASSERT_EQ(write(pair[1], bytes, 2), 2);
  conn->ReadStep();
  EXPECT_EQ(conn->Ring().WritePos(), 5) << "bytes still held are followed, not moved";
  EXPECT_EQ(conn->Ring().StoredCount(), 5);
}

}  // namespace
}  // namespace zul

namespace zul {
namespace {

TEST(Connection, ABacklogBeyondTheLimitEndsTheConnectionAtOnce) {
  test::LiveServer s;
  s.AddAccount("behind", "secret1");
  auto c = s.LoggedIn("behind");
  ASSERT_TRUE(c);
  OnlineUser* user = Follow(s.State().OnlineUsers.at(0).second);
  ASSERT_TRUE(user);
  // Queued faster than anything could be written: one shared 1 MB block, many times.
  auto block = std::make_shared<const Bytes>(1 << 20, 7);
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < 40; ++i) {
    auto m = NewMessage(CMD_MEDIA_AUDIO);
    m->LongValue = int32_t(block->size());
    m->Data = DataBlock(block);
    QueueUrgent(*user, m);
  }
  EXPECT_LE(user->QueuedBytes, DefaultQueueLimits.QueuedBytesPerConnection);
  ASSERT_TRUE(test::PumpUntil([&] { return s.State().OnlineUsers.empty(); }, 4000));
  EXPECT_LT(t.elapsed(), 4000) << "well before the write limit";
  EXPECT_TRUE(s.LogContains("Send queue overflow : behind"));
}

}  // namespace
}  // namespace zul

namespace zul {
namespace {

// The write limit counts from the last byte the socket took, not from a write it refused.
struct ReaderCase {
  const char* Name;
  bool TakesWhatWaits;  // reads everything the socket holds once a write is refused
  bool Ended;           // by the first turn more than 5 s after the last byte it took
};

class WriteLimit : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(WriteLimit, CountsFromTheLastByteTheSocketTook) {
  const ReaderCase& c = GetParam();
  ManualTick tick(100000);
  test::LiveServer s;
  int pair[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EventLoop loop;
  auto conn = std::make_unique<Connection>(pair[0], "peer", s.core->Dispatcher(), loop);
  conn->Start();  // the first turn's keep-alive, taken
  uint8_t byte = 0;
  ASSERT_EQ(read(pair[1], &byte, 1), 1);
  EXPECT_EQ(byte, 112);
  // The socket is full, as a reader that stopped leaves it: the last write took everything.
  std::vector<uint8_t> filler(65536, 0);
  while (write(pair[0], filler.data(), filler.size()) > 0) {
  }
  tick.Advance(5001);
  conn->Turn();  // the next keep-alive is due: the socket takes none of it
  ASSERT_FALSE(conn->Closed());
  if (c.TakesWhatWaits) {
    std::vector<uint8_t> buf(1 << 20);
    while (recv(pair[1], buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
    }
    // The keep-alive goes once the socket is writable.
    ASSERT_TRUE(test::PumpUntil([&] { return recv(pair[1], &byte, 1, MSG_DONTWAIT) == 1; }));
  }
  tick.Advance(200);
  conn->Turn();
  EXPECT_EQ(conn->Closed(), c.Ended);
  close(pair[1]);
}

INSTANTIATE_TEST_SUITE_P(Readers, WriteLimit,
                         ::testing::Values(ReaderCase{"TakesNothing", false, true},
                                           ReaderCase{"TakesWhatWaits", true, false}),
                         [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace zul
