// A client flooding another that reads slowly or not at all: whatever the message, what the
// server keeps for the reader stays under its cap, and then the reader is let go or the
// sender is slowed to what the reader takes. Room settings flooded beside idle slow clients.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <QElapsedTimer>

#include "LiveServer.h"
#include "net/Connection.h"
#include "protocol/ServerMessageEncoder.h"
#include "state/Outbox.h"

namespace zul {
namespace {
using namespace zul::client;
using test::LiveServer;
using test::Pump;
using test::PumpUntil;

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

void SmallReceiveBuffer(int fd) {
  const int size = 16 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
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
  const int64_t wanted = 3 * MaxQueuedBytes / 2 / (int64_t(one.size()) + QueuedRecordCost) * int64_t(one.size()) + (1 << 20);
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
      ASSERT_LE(most, MaxQueuedBytes) << "after " << sent << " bytes of the flood";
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


// Every whole message in `bytes`, in order.
std::vector<Frame> Frames(const std::vector<uint8_t>& bytes) {
  std::vector<Frame> frames;
  size_t at = 0;
  while (at < bytes.size()) {
    const long n = FrameLength(bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;
    Frame f;
    f.Code = bytes[at];
    f.Body.assign(bytes.begin() + long(at) + 1, bytes.begin() + long(at) + n);
    frames.push_back(std::move(f));
    at += size_t(n);
  }
  return frames;
}

// A member on a slow link that does nothing but read, a little at a time.
struct IdleMember {
  std::unique_ptr<Connection> c;
  std::vector<uint8_t> got;
  bool closed = false;

  void Take(size_t most) {
    uint8_t buf[4096];
    size_t taken = 0;
    while (!closed && taken < most) {
      const ssize_t n = recv(c->Fd(), buf, std::min(sizeof buf, most - taken), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
      taken += size_t(n);
    }
  }
};

TEST(RoomSettingsFlood, IdleMembersOnSlowLinksStayAndEndWithTheLatestRoomList) {
  LiveServer s;
  s.AddAccount("flood1", "secret1");
  s.AddAccount("watch1", "secret1");
  auto flooder = s.LoggedIn("flood1");
  auto watcher = s.LoggedIn("watch1");  // reads everything at once
  ASSERT_TRUE(flooder && watcher);
  // Rooms with long titles: every room list is a few kilobytes.
  std::vector<IdleMember> idle(8);
  for (size_t i = 0; i < idle.size(); ++i) {
    const std::string id = "idle" + std::to_string(i) + "x";
    s.AddAccount(id, "secret1");
    idle[i].c = s.Connect();
    ASSERT_TRUE(idle[i].c);
    SmallReceiveBuffer(idle[i].c->Fd());
    ASSERT_TRUE(idle[i].c->Send(Login(id, "secret1")));
    ASSERT_TRUE(idle[i].c->NextOf(0));
    ASSERT_TRUE(idle[i].c->Send(MakeRoom(std::string(200, char('a' + i)), 5, 0, 0, "")));
    ASSERT_TRUE(idle[i].c->NextOf(100));
  }
  ASSERT_TRUE(flooder->Send(MakeRoom("first", 5, 0, 0, "")));
  ASSERT_TRUE(flooder->NextOf(100));
  for (IdleMember& m : idle) m.c->Drain(200);
  watcher->Drain(200);
  flooder->Drain(200);

  Bytes flood;
  for (int i = 0; i < 10000; ++i) {
    const Bytes one = RoomSettings("t" + std::to_string(100000 + i) + std::string(150, 'f'), 5, "");
    flood.insert(flood.end(), one.begin(), one.end());
  }
  size_t at = 0;
  int replies = 0, lists = 0;
  bool inOrder = true;
  QElapsedTimer clock, lastRead;
  clock.start();
  lastRead.start();
  while (clock.elapsed() < 3000) {
    if (at < flood.size()) {
      const ssize_t n = send(flooder->Fd(), flood.data() + at, flood.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) at += size_t(n);
    }
    Pump();
    while (auto f = flooder->Next(0)) {
      if (f->Code != 150) continue;
      inOrder = inOrder && f->Text(0).substr(0, 7) == "t" + std::to_string(100000 + replies);
      ++replies;
    }
    while (auto f = watcher->Next(0))
      if (f->Code == 102) ++lists;
    // About 80 KB a second each.
    if (lastRead.elapsed() >= 50) {
      for (IdleMember& m : idle) m.Take(4096);
      lastRead.restart();
    }
    for (size_t i = 0; i < idle.size(); ++i)
      ASSERT_TRUE(s.State().WalkOnline("idle" + std::to_string(i) + "x")) << "idle member " << i << " was let go";
  }
  const double seconds = double(clock.elapsed()) / 1000;
  EXPECT_TRUE(inOrder) << "the waiting ones are applied in the order sent";
  EXPECT_GE(replies, 5);
  EXPECT_LE(replies, 5 + int(5 * seconds) + 1) << "five at once, then five a second";
  EXPECT_GE(lists, replies) << "a client that keeps up is sent every room list";
  EXPECT_FALSE(s.LogContains("Send queue overflow"));

  // The flooder goes, its room with it; everyone else reads the rest.
  flooder->Close();
  ASSERT_TRUE(PumpUntil([&] { return !s.State().WalkOnline("flood1"); }));
  const SharedBytes latest = s.core->Services().Rooms.RoomListText();
  ASSERT_TRUE(PumpUntil([&] {
    for (IdleMember& m : idle) m.Take(SIZE_MAX);
    for (const IdleMember& m : idle) {
      const std::vector<Frame> frames = Frames(m.got);
      const Frame* last = nullptr;
      for (const Frame& f : frames)
        if (f.Code == 102) last = &f;
      if (!last || last->Block() != *latest) return false;
    }
    return true;
  }, 8000)) << "every idle member ends with the room list as it is now";
  for (const IdleMember& m : idle) EXPECT_FALSE(m.closed);
}

struct Broadcast {
  const char* Name;
  uint8_t Code;
  void (*Send)(LiveServer&, int round);
};

void RoomListRound(LiveServer& s, int round) {
  s.State().RoomAt(1)->Title = "title " + std::to_string(round);
  s.core->Services().Rooms.RefreshRoomList();
}
void StatusRound(LiveServer& s, int) { s.core->Services().Presence.BroadcastServerStatus(); }

class StateBroadcasts : public ::testing::TestWithParam<Broadcast> {};

TEST_P(StateBroadcasts, AClientThatIsBehindGetsTheLatestAndOneThatKeepsUpGetsEvery) {
  const Broadcast& b = GetParam();
  LiveServer s;
  const size_t samples = s.core->Traffic().TrafficSamples().size();
  s.AddAccount("owner1", "secret1");
  s.AddAccount("behind", "secret1");
  s.AddAccount("watch1", "secret1");
  auto owner = s.LoggedIn("owner1");
  auto slow = s.LoggedIn("behind");
  auto watcher = s.LoggedIn("watch1");
  ASSERT_TRUE(owner && slow && watcher);
  SmallReceiveBuffer(slow->Fd());
  ASSERT_TRUE(owner->Send(MakeRoom(std::string(250, 'r'), 5, 0, 0, "")));
  ASSERT_TRUE(owner->NextOf(100));
  // The first once-a-second figures take the first traffic sample, which broadcasts a status
  // of its own: it goes before the rounds counted below.
  PumpUntil([&] { return s.core->Traffic().TrafficSamples().size() > samples; }, 3000);
  owner->Drain(100);
  watcher->Drain(100);
  OnlineUser* u = s.State().WalkOnline("behind");
  ASSERT_TRUE(u && u->Connection);
  // Room lists until its socket takes no more: bytes are waiting for it.
  ASSERT_TRUE(PumpUntil([&] {
    s.core->Services().Rooms.BroadcastRoomList();
    watcher->Drain(0);
    owner->Drain(0);
    return u->Connection->Behind();
  }, 10000));
  watcher->Drain(300);

  constexpr int Rounds = 200;
  int seen = 0;
  for (int round = 0; round < Rounds; ++round) {
    b.Send(s, round);
    int queued = 0;
    for (const MessagePtr& m : u->SendQueue) queued += m->Command == b.Code;
    ASSERT_LE(queued, 1) << "round " << round;
    Pump();
    while (auto f = watcher->Next(0)) seen += f->Code == b.Code;
  }
  ASSERT_TRUE(PumpUntil([&] {
    while (auto f = watcher->Next(0)) seen += f->Code == b.Code;
    return seen >= Rounds;
  }));
  EXPECT_EQ(seen, Rounds) << "byte for byte, every one";

  // The slow one reads at last: it ends with the latest, and had far fewer.
  std::optional<Frame> last;
  int got = 0;
  QElapsedTimer quiet;
  quiet.start();
  while (quiet.elapsed() < 500) {
    auto f = slow->Next(100);
    if (!f || f->Code == 112) continue;
    quiet.restart();
    // Not the room lists that filled its socket.
    if (f->Code != b.Code) continue;
    if (b.Code == 102) {
      const std::vector<uint8_t> block = f->Block();
      if (std::string(block.begin(), block.end()).find("title ") == std::string::npos) continue;
    }
    last = f;
    ++got;
  }
  ASSERT_TRUE(last);
  EXPECT_LT(got, Rounds / 2);
  if (b.Code == 102) EXPECT_EQ(last->Block(), *s.core->Services().Rooms.RoomListText());
  EXPECT_TRUE(s.State().WalkOnline("behind"));
}

INSTANTIATE_TEST_SUITE_P(Codes, StateBroadcasts,
                         ::testing::Values(Broadcast{"RoomList", 102, RoomListRound},
                                           Broadcast{"ServerStatus", 251, StatusRound}),
                         [](const auto& p) { return std::string(p.param.Name); });

// Direct replies gathered while one read's commands execute are not a socket that refused
// bytes: a sender that keeps up gets the room list each of its commands broadcast.
TEST(StateBroadcastsToTheSender, EveryRoomListOfOneReadArrives) {
  LiveServer s;
  s.AddAccount("owner1", "secret1");
  auto owner = s.LoggedIn("owner1");
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->Send(MakeRoom("first", 5, 0, 0, "")));
  ASSERT_TRUE(owner->NextOf(100));
  owner->Drain(200);
  constexpr int Count = 4;
  Bytes burst;
  for (int i = 0; i < Count; ++i) {
    const Bytes one = RoomSettings("title " + std::to_string(i), 5, "");
    burst.insert(burst.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(owner->Send(burst));
  std::vector<std::string> lists;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 1000)
    if (auto f = owner->Next(100); f && f->Code == 102) {
      const std::vector<uint8_t> block = f->Block();
      lists.emplace_back(block.begin(), block.end());
    }
  ASSERT_EQ(lists.size(), size_t(Count));
  for (int i = 0; i < Count; ++i)
    EXPECT_NE(lists[i].find("title " + std::to_string(i)), std::string::npos) << lists[i];
}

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
