// Room lists and server status broadcast beside slow readers: an idle member on a slow link
// stays and ends with the latest list; a client that is behind gets the latest, one that keeps
// up gets every broadcast.
#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <cstring>

#include "LiveServer.h"
#include "SlowLink.h"
#include "net/Connection.h"

namespace zul {
namespace {
using namespace zul::client;
using test::LiveServer;
using test::Pump;
using test::PumpUntil;
using test::SmallReceiveBuffer;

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

// Members on slow links, each in a room of its own with a long title, so every room list is a
// few kilobytes.
void IdleMembersInRooms(LiveServer& s, std::vector<IdleMember>& idle) {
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
}

// `count` room settings, each titled with its number.
Bytes RoomSettingsFlood(int count) {
  Bytes flood;
  for (int i = 0; i < count; ++i) {
    const Bytes one = RoomSettings("t" + std::to_string(100000 + i) + std::string(150, 'f'), 5, "");
    flood.insert(flood.end(), one.begin(), one.end());
  }
  return flood;
}

TEST(RoomSettingsFlood, IdleMembersOnSlowLinksStayAndEndWithTheLatestRoomList) {
  LiveServer s;
  s.AddAccount("flood1", "secret1");
  s.AddAccount("watch1", "secret1");
  auto flooder = s.LoggedIn("flood1");
  auto watcher = s.LoggedIn("watch1");  // reads everything at once
  ASSERT_TRUE(flooder && watcher);
  std::vector<IdleMember> idle(8);
  ASSERT_NO_FATAL_FAILURE(IdleMembersInRooms(s, idle));
  ASSERT_TRUE(flooder->Send(MakeRoom("first", 5, 0, 0, "")));
  ASSERT_TRUE(flooder->NextOf(100));
  for (IdleMember& m : idle) m.c->Drain(200);
  watcher->Drain(200);
  flooder->Drain(200);

  const Bytes flood = RoomSettingsFlood(10000);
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

// The port of a socket's own end or of its peer's, IPv4 or IPv6 alike.
int PortOf(int fd, bool peer) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  const int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n)
                     : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  if (r != 0) return -1;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return -1;
}

// The server's end of a client's loopback socket: both ends are in this process.
int ServerEnd(int clientFd) {
  const int mine = PortOf(clientFd, false), theirs = PortOf(clientFd, true);
  int found = -1;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = d ? readdir(d) : nullptr) {
    const int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != clientFd && PortOf(fd, false) == theirs && PortOf(fd, true) == mine) found = fd;
  }
  if (d) closedir(d);
  return found;
}

// What the kernel holds between the server and a client that has stopped reading.
size_t KernelHeld(int clientFd, int serverFd) {
  int unread = 0, unsent = 0;
  ioctl(clientFd, FIONREAD, &unread);
  ioctl(serverFd, SIOCOUTQ, &unsent);
  return size_t(std::max(unread, 0)) + size_t(std::max(unsent, 0));
}

// Many room lists taken into one write at once: once the socket refuses the rest of that
// write, a newer list replaces the older ones it has not begun, and only the one it was in
// the middle of is finished first.
TEST(StateBroadcastsInOneWrite, TheOlderListsNotBegunGiveWayToTheLatest) {
  LiveServer s;
  s.AddAccount("owner1", "secret1");
  s.AddAccount("behind", "secret1");
  auto owner = s.LoggedIn("owner1");
  auto slow = s.LoggedIn("behind");
  ASSERT_TRUE(owner && slow);
  SmallReceiveBuffer(slow->Fd());
  ASSERT_TRUE(owner->Send(MakeRoom("first", 5, 0, 0, "")));
  ASSERT_TRUE(owner->NextOf(100));
  owner->Drain(200);
  slow->Drain(300);
  OnlineUser* u = s.State().WalkOnline("behind");
  ASSERT_TRUE(u && u->Connection);
  auto* conn = static_cast<net::Connection*>(u->Connection);
  const int serverFd = ServerEnd(slow->Fd());
  ASSERT_GE(serverFd, 0);
  ASSERT_FALSE(conn->Behind());

  // Queued in one step, while the socket still took everything: none replaces another.
  const std::string pad(200, 'p');
  constexpr int Rounds = 4000;
  for (int round = 0; round < Rounds; ++round) {
    s.State().RoomAt(1)->Title = "title " + std::to_string(100000 + round) + pad;
    s.core->Services().Rooms.RefreshRoomList();
  }
  ASSERT_TRUE(PumpUntil([&] {
    owner->Drain(0);
    return conn->Behind();
  }));
  const size_t pending = conn->Backlog() - size_t(u->QueuedBytes);
  const size_t frame = 8 + s.core->Services().Rooms.RoomListText()->size();
  ASSERT_GT(pending, 20 * frame) << "the refused write held many lists";
  const size_t held = KernelHeld(slow->Fd(), serverFd);

  s.State().RoomAt(1)->Title = "final" + pad;
  s.core->Services().Rooms.RefreshRoomList();
  const std::vector<uint8_t> latest = *s.core->Services().Rooms.RoomListText();

  std::vector<uint8_t> got;
  size_t beforeLatest = 0;
  std::vector<int> rounds;
  bool latestSeen = false;
  ASSERT_TRUE(PumpUntil([&] {
    owner->Drain(0);
    uint8_t buf[65536];
    for (;;) {
      const ssize_t n = recv(slow->Fd(), buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    size_t at = 0;
    rounds.clear();
    latestSeen = false;
    for (const Frame& f : Frames(got)) {
      if (!latestSeen && f.Code == 102) {
        const std::vector<uint8_t> block = f.Block();
        const std::string text(block.begin(), block.end());
        if (block == latest) {
          latestSeen = true;
          beforeLatest = at;
        } else if (const size_t t = text.find("title "); t != std::string::npos) {
          rounds.push_back(std::stoi(text.substr(t + 6, 6)) - 100000);
        }
      }
      at += 1 + f.Body.size();
    }
    return latestSeen;
  }, 10000));
  ASSERT_FALSE(rounds.empty());
  for (size_t i = 0; i < rounds.size(); ++i) ASSERT_EQ(rounds[i], int(i)) << "in the order queued";
  // What the kernel held, the one list begun and a few keep-alives: no list not yet begun.
  EXPECT_LE(beforeLatest, held + frame + 64)
      << rounds.size() << " older lists came first, " << pending << " bytes were pending";
  for (const Frame& f : Frames(std::vector<uint8_t>(got.begin() + long(beforeLatest), got.end())))
    if (f.Code == 102) EXPECT_EQ(f.Block(), latest) << "nothing older after the latest";
  EXPECT_TRUE(s.State().WalkOnline("behind"));
}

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

}  // namespace
}  // namespace zul
