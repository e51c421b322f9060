/*
 * Runs the clients that break the rules, one function per kind of misbehaviour, each on its own
 * thread until the shared stop flag is set. A round logs in through a retry loop, does its one
 * wrong thing over the raw connection and drops it, then pauses briefly before the next round. The
 * silent client is different: it logs in once and just holds its connection. What the server did
 * goes into the shared counters, and a reaction that fails to come is recorded as a failure, which
 * does not end the loop.
 */
#include "soak/Misbehavers.h"

#include <random>

namespace zul::soak {
namespace {

using client::Bytes;

// Builds just the head of a block: the code, then the length as four bytes, lowest first. 100'000
// is 0x000186A0, so code 71 gives 71, A0, 86, 01, 00; -1 gives four FF bytes.
Bytes I32Block(uint8_t code, int32_t n) {
  return {code, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(uint32_t(n) >> 24)};
}

// Logs in, retrying while the user pool is full; false when the run stops first.
bool LoginRetry(Shared& sh, const std::string& id, std::unique_ptr<client::Connection>& c) {
  while (!sh.Stop) {
    const LoginResult r = TryLogin(sh, id, c);
    if (r == LoginResult::Ok) return true;
    // A missing answer counts as a failure of the run, yet the loop still tries again; a refusal
    // is expected when the pool is full and only costs the wait.
    if (r == LoginResult::NoAnswer) sh.Fail(id + ": login got no answer");
    SleepMs(200);
  }
  return false;
}

void Pause(Shared& sh, int ms) {
  // Sleeps in slices of 10 ms so that a stop is noticed quickly: 500 ms is 50 slices. Anything
  // under 10 ms does not wait at all.
  for (int i = 0; i < ms / 10 && !sh.Stop; ++i) SleepMs(10);
}

}  // namespace

void RunRandomBytes(Shared& sh, MisbehaverCounts& n, const std::string& id, uint32_t seed) {
  std::mt19937 rng(seed);
  while (!sh.Stop) {
    std::unique_ptr<client::Connection> c;
    if (!LoginRetry(sh, id, c)) return;
    ++n.RandomSessions;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Three seconds bound a session the server chooses to tolerate, so fresh logins keep coming
    // either way.
    while (!sh.Stop && !c->Closed() && std::chrono::steady_clock::now() < end) {
      Bytes junk(1 + rng() % 1500);
      for (auto& b : junk) b = uint8_t(rng());
      if (!c->Send(junk, 1000)) break;
      c->Drain(20);  // whatever comes back, it must not back up
    }
    c.reset();
    Pause(sh, 100);
  }
}

void RunSilent(Shared& sh, const std::string& id) {
  std::unique_ptr<client::Connection> c;
  if (!LoginRetry(sh, id, c)) return;
  while (!sh.Stop) SleepMs(50);
}

void RunSlowReader(Shared& sh, MisbehaverCounts& n, const std::string& senderId,
                   const std::string& readerId) {
  std::unique_ptr<client::Connection> sender;
  int roomNo = 0;
  while (!sh.Stop) {
    // The sender and its room outlive a round; only the reader is replaced. A null sender means
    // the room is gone and has to be made again before a reader can enter.
    if (!sender) {
      if (!LoginRetry(sh, senderId, sender)) return;
      if (!sender->Send(client::MakeRoom("  slow", 2, 0, 0, "slowpw"))) return;
      auto made = sender->NextOf(100, 10000);
      if (!made) {
        sender.reset();  // rooms all taken, or no answer: try again
        Pause(sh, 500);
        continue;
      }
      sender->Drain(50);
      roomNo = made->U8(0);
    }
    std::unique_ptr<client::Connection> reader;
    if (!LoginRetry(sh, readerId, reader)) return;
    if (!reader->Send(client::EnterRoom(roomNo, "slowpw")) || !reader->NextOf(101, 10000)) {
      sh.Fail(readerId + ": could not enter the slow room");
      sender.reset();
      continue;
    }
    // From now on the reader reads nothing; the sender feeds it until the server cuts it off.
    const Bytes frame = client::Media(137, Bytes(8192, 0x5a));
    bool cut = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // At one frame per 33 ms, 60 seconds offer the reader about 1,800 frames of 8 KB, some 15 MB,
    // before the round gives up.
    while (!sh.Stop && !cut && std::chrono::steady_clock::now() < limit) {
      if (!sender->Send(frame, 5000)) {
        sh.Fail(senderId + ": the server stopped taking media from the sender");
        sender.reset();
        break;
      }
      const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(33);
      // The gap between frames is spent reading, which keeps the sender from becoming a slow
      // reader itself and is how the notice of the reader's departure is found.
      while (std::chrono::steady_clock::now() < next) {
        auto f = sender->Next(5);
        if (f && f->Code == 103) cut = true;  // the reader left the room: the server dropped it
        if (sender->Closed()) break;
      }
      if (sender->Closed()) {
        sh.Fail(senderId + ": the server closed the sender");
        sender.reset();
        break;
      }
    }
    // When the sender was reset above, its failure is already recorded, so the missing cut is not
    // reported a second time.
    if (cut) ++n.SlowReaderCut;
    else if (!sh.Stop && sender) sh.Fail(readerId + ": a reader that stopped reading was never cut off");
    reader.reset();
  }
}

void RunMidMessage(Shared& sh, MisbehaverCounts& n, const std::string& id, uint32_t seed) {
  std::mt19937 rng(seed);
  while (!sh.Stop) {
    std::unique_ptr<client::Connection> c;
    if (rng() % 4 == 0) {
      // Half a login, then gone.
      c = std::make_unique<client::Connection>();
      if (c->Connect("127.0.0.1", sh.Port)) {
        Bytes login = client::Login(id, Password);
        login.resize(login.size() / 2);
        c->Send(login);
      }
    } else if (LoginRetry(sh, id, c)) {
      const Bytes msgs[] = {client::Media(137, Bytes(5000, 1)), client::Chat("half a line"),
                            client::PageFrame(71, Bytes(3000, 2)), client::MakeRoom("  t", 5, 0, 0, "pw")};
      Bytes m = msgs[rng() % 4];
      // The length is from 1 to one less than the whole, so something is sent and at least the
      // last byte is missing.
      m.resize(1 + rng() % (m.size() - 1));
      c->Send(m);
    }
    c.reset();
    ++n.MidMessageDrops;
    Pause(sh, 100);
  }
}

void RunHugeBlock(Shared& sh, MisbehaverCounts& n, const std::string& id) {
  int turn = 0;
  while (!sh.Stop) {
    std::unique_ptr<client::Connection> c;
    if (!LoginRetry(sh, id, c)) return;
    // Past the ring, and just past what a send buffer can take.
    const Bytes announce = ++turn % 2 ? I32Block(137, 50'000'000) : I32Block(71, 100'000);
    c->Send(announce);
    // Only 1000 bytes follow either announcement, far less than announced, so the server has to
    // act on the length and not on the data.
    c->Send(Bytes(1000, 7));
    if (c->WaitClosed(10000)) ++n.HugeBlocksRefused;
    else sh.Fail(id + ": a block that can never fit did not end the connection");
    Pause(sh, 200);
  }
}

void RunNegativeBlock(Shared& sh, MisbehaverCounts& n, const std::string& id) {
  const uint8_t codes[] = {137, 139, 72};
  int turn = 0;
  while (!sh.Stop) {
    std::unique_ptr<client::Connection> c;
    if (!LoginRetry(sh, id, c)) return;
    const int32_t length = turn % 2 ? -1 : INT32_MIN;
    // The code cycles by three and the length by two, so six turns cover every pair: 137 with
    // INT32_MIN, 139 with -1, 72 with INT32_MIN, 137 with -1, and so on.
    c->Send(I32Block(codes[turn % 3], length));
    ++turn;
    if (c->WaitClosed(10000)) ++n.NegativeBlocksRefused;
    else sh.Fail(id + ": a negative block length did not end the connection");
    Pause(sh, 200);
  }
}

}  // namespace zul::soak
