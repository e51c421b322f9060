// What a connection's buffers hold: only while something needs them, and everything queued
// still arrives whole and in order when it goes out many pieces to a write.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "LiveServer.h"
#include "net/Connection.h"
#include "net/HeapTrim.h"
#include "net/PendingOutput.h"
#include "protocol/ServerMessageEncoder.h"
#include "state/Outbox.h"

namespace zul {
namespace {
using namespace zul::net;
using test::LiveServer;
using test::PumpUntil;

net::Connection* ConnectionOf(LiveServer& s, const std::string& id) {
  for (auto& [name, ref] : s.State().OnlineUsers)
    if (state::OnlineUser* u = Follow(ref); u && u->UserID == id)
      return dynamic_cast<net::Connection*>(u->Connection);
  return nullptr;
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

TEST(ConnectionBuffers, AnIdleLoggedInConnectionHoldsOnlyAKeepAliveBuffer) {
  LiveServer s;
  s.AddAccount("idle", "secret1");
  auto c = s.LoggedIn("idle");
  ASSERT_TRUE(c);
  Connection* conn = ConnectionOf(s, "idle");
  ASSERT_TRUE(conn);
  // Two turns later (KeepAliveMs 200) the login's replies are long gone.
  PumpFor(600);
  c->Drain(50);
  EXPECT_LE(conn->HeldBufferBytes(), size_t(protocol::SendBuffer::FirstCapacity));
}

// A user whose client stops reading while long messages are queued for it: the pending
// bytes grow, then go back once the client has read them and the connection is idle again.
TEST(ConnectionBuffers, PendingBytesGoBackOnceTheClientHasReadThem) {
  LiveServer s;
  s.AddAccount("slow", "secret1");
  auto c = s.Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Send(client::Login("slow", "secret1")));
  ASSERT_TRUE(c->NextOf(0));
  c->Drain(100);
  Connection* conn = ConnectionOf(s, "slow");
  ASSERT_TRUE(conn);
  state::OnlineUser* u = conn->User();
  const std::string text(60000, 'f');
  for (int i = 0; i < 40; ++i) state::QueueSend(*u, protocol::FriendListMessage(156, text));
  PumpFor(100);
  // 2.4 MB is more than the two sockets' buffers hold while the client reads nothing.
  EXPECT_GT(conn->HeldBufferBytes(), text.size()) << "the socket cannot have taken it all";
  int got = 0;
  ASSERT_TRUE(PumpUntil([&] {
    while (auto f = c->Next(0))
      if (f->Code == 156) ++got;
    return got == 40;
  }, 10000)) << got << " of 40 arrived";
  PumpFor(600);
  EXPECT_LE(conn->HeldBufferBytes(), size_t(protocol::SendBuffer::FirstCapacity));
}

// Direct replies to everything one read brings are gathered into few writes: each still
// arrives, in order, and more than a connection may have pending is written as it goes. The
// burst takes many passes, and an idle turn between two of them adds its own keep-alive:
// every list comes after the keep-alive sent before it, and nothing else is added.
TEST(ConnectionBuffers, ManyDirectRepliesToOneReadAllArriveInOrder) {
  LiveServer s;
  s.AddAccount("asker", "secret1");
  auto c = s.LoggedIn("asker");
  ASSERT_TRUE(c);
  c->Drain(100);
  client::Bytes burst;
  const int n = 10000;
  for (int i = 0; i < n; ++i) {
    const client::Bytes one = i % 2 ? client::OnlineList() : client::KeepAlive();
    burst.insert(burst.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(c->Send(burst));
  int lists = 0, keepAlives = 0, keepAlivesSinceList = 0;
  bool inOrder = true;
  ASSERT_TRUE(PumpUntil([&] {
    while (auto f = c->Next(0)) {
      if (f->Code == 212) {
        inOrder = inOrder && keepAlivesSinceList > 0;
        keepAlivesSinceList = 0;
        ++lists;
      } else if (f->Code == 112) {
        ++keepAlivesSinceList;
        ++keepAlives;
      }
    }
    return lists == n / 2;
  }, 10000)) << lists << " lists arrived";
  EXPECT_GE(keepAlives, n / 2);
  EXPECT_LE(keepAlives, n / 2 + n / net::Connection::MaxMessagesPerPass)
      << "at most one idle turn between two passes";
  EXPECT_TRUE(inOrder);
  EXPECT_FALSE(c->Closed());
}

TEST(ConnectionBuffers, AConnectionBeforeLoginHoldsNoMoreThanAKeepAlive) {
  LiveServer s;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EventLoop loop;
  {
    Connection conn(pair[0], "peer", s.core->Dispatcher(), loop);
    EXPECT_EQ(conn.HeldBufferBytes(), 0u) << "nothing before the first byte is written";
    conn.Start();  // the first turn writes a keep-alive
    conn.Turn();
    EXPECT_LE(conn.HeldBufferBytes(), size_t(protocol::SendBuffer::FirstCapacity));
  }
  close(pair[1]);
}

// The heap is trimmed once after a burst of ended connections, when they have stopped ending,
// and not for a few.
TEST(HeapTrimAfterEnds, TrimsOnceABurstIsOver) {
  HeapTrim trim;
  trim.Ended(HeapTrim::Burst - 1);
  EXPECT_FALSE(trim.Turn());
  EXPECT_FALSE(trim.Turn()) << "too few ended";
  trim.Ended(1);
  EXPECT_FALSE(trim.Turn()) << "still ending in this turn";
  EXPECT_TRUE(trim.Turn());
  EXPECT_FALSE(trim.Turn()) << "once per burst";
  trim.Ended(HeapTrim::Burst);
  EXPECT_FALSE(trim.Turn());
  EXPECT_TRUE(trim.Turn()) << "the next burst";
}

// Pieces written in one go, more than one write takes, over a socket that takes a little at
// a time: every byte arrives once and in order, copied heads and kept blocks alike.
TEST(PendingOutputWrites, ManyPiecesArriveWholeAndInOrderThroughPartialWrites) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  const int small = 4096;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  PendingOutput out;
  std::vector<uint8_t> expected;
  std::vector<protocol::MessagePtr> kept;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> head(size_t(1 + i % 7), uint8_t(i));
    auto m = protocol::NewMessage(137);
    auto block = std::make_shared<const Bytes>(size_t(i % 3 ? 100 + i % 50 : 0), uint8_t(i * 7));
    m->Data = protocol::DataBlock(block);
    out.Append(head.data(), head.size(), block->data(), block->size(), m);
    expected.insert(expected.end(), head.begin(), head.end());
    expected.insert(expected.end(), block->begin(), block->end());
  }
  EXPECT_GT(out.Parts(), PendingOutput::MaxParts);
  EXPECT_EQ(out.Size(), expected.size());
  std::vector<uint8_t> got;
  uint8_t buf[3000];
  for (int rounds = 0; !out.Empty() && rounds < 100000; ++rounds) {
    ASSERT_GE(out.WriteTo(pair[0]), 0);
    const ssize_t r = read(pair[1], buf, sizeof buf);
    if (r > 0) got.insert(got.end(), buf, buf + r);
    if (rounds % 3 == 0) {  // something new behind what is pending, as a reply would be
      const uint8_t extra[2] = {uint8_t(rounds), 0xEE};
      out.Append(extra, 2, nullptr, 0, nullptr);
      expected.insert(expected.end(), extra, extra + 2);
    }
  }
  ASSERT_TRUE(out.Empty());
  for (ssize_t r; (r = read(pair[1], buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + r);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  out.ReleaseMemory();
  EXPECT_EQ(out.HeldBytes(), 0u);
  close(pair[0]);
  close(pair[1]);
}


// Queued messages taken into pending output and dropped again by their code, at any moment of
// partial writes: the socket's stream stays whole messages, the one being written is
// finished, every other message arrives in order, and only queued ones go.
TEST(PendingOutputWrites, DroppedMessagesGoWholeAndTheOneBegunIsFinished) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  const int small = 4096;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  PendingOutput out;
  struct Sent {
    uint8_t Code;
    int Id;
    bool Droppable;
  };
  std::vector<Sent> sent;
  std::vector<protocol::MessagePtr> kept;
  size_t appended = 0, dropped = 0;
  // A message: a head of code, id (2 bytes), block length and more of id's low byte, then a
  // block of it. Queued ones (102 and 2) may go when their code is dropped, direct replies
  // never, whatever their code. Long heads: many writes end inside one.
  constexpr size_t HeadBytes = 64;
  auto append = [&](int id) {
    const int kind = id % 3;
    const uint8_t code = kind == 1 ? 2 : 102;
    const size_t len = size_t(id * 37 % 200);
    std::vector<uint8_t> head(HeadBytes, uint8_t(id));
    head[0] = code;
    head[1] = uint8_t(id >> 8);
    head[3] = uint8_t(len);
    auto block = std::make_shared<const Bytes>(len, uint8_t(id));
    auto m = protocol::NewMessage(code);
    m->Data = protocol::DataBlock(block);
    const int queued = kind == 2 ? PendingOutput::NotQueued : code;
    out.Append(head.data(), head.size(), block->data(), block->size(), m, queued);
    sent.push_back({code, id, queued != PendingOutput::NotQueued});
    appended += HeadBytes + len;
  };
  std::vector<uint8_t> got;
  uint8_t buf[3000];
  int id = 0;
  for (int round = 0; round < 20000 && id < 6000; ++round) {
    for (int k = 0; k < 3 + round % 7; ++k) append(id++);
    ASSERT_GE(out.WriteTo(pair[0]), 0);
    // Now one code, now the other: what survived one drop reaches the socket for the next.
    if (round % 3 == 0) dropped += out.DropUnstarted(round % 2 ? 102 : 2);
    if (round % 8 == 0) {  // slower than the messages come
      const ssize_t r = read(pair[1], buf, sizeof buf);
      if (r > 0) got.insert(got.end(), buf, buf + r);
    }
  }
  for (int rounds = 0; !out.Empty() && rounds < 100000; ++rounds) {
    ASSERT_GE(out.WriteTo(pair[0]), 0);
    for (ssize_t r; (r = read(pair[1], buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + r);
  }
  ASSERT_TRUE(out.Empty());
  for (ssize_t r; (r = read(pair[1], buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + r);
  EXPECT_EQ(got.size(), appended - dropped);
  EXPECT_GT(dropped, 0u);
  size_t at = 0, next = 0, droppedSeen = 0;
  while (at < got.size()) {
    ASSERT_LE(at + HeadBytes, got.size()) << "a message cut short at " << at;
    const int gotId = got[at + 1] << 8 | got[at + 2];
    const size_t len = got[at + 3];
    ASSERT_LE(at + HeadBytes + len, got.size()) << "message " << gotId << " cut short";
    for (size_t i = 4; i < HeadBytes + len; ++i)
      ASSERT_EQ(got[at + i], uint8_t(gotId)) << "message " << gotId;
    // Everything between the last one and this one was dropped, and could be.
    while (next < sent.size() && sent[next].Id != gotId) {
      ASSERT_TRUE(sent[next].Droppable) << "message " << sent[next].Id << " went missing";
      ++next;
      ++droppedSeen;
    }
    ASSERT_LT(next, sent.size()) << "message " << gotId << " out of order";
    EXPECT_EQ(got[at], sent[next].Code);
    ++next;
    at += HeadBytes + len;
  }
  EXPECT_EQ(next, sent.size());
  EXPECT_GT(droppedSeen, 0u);
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace zul
