// What a room keeps for joiners (page frames, recorded events) stays within its [Limits]
// budgets under a member who sends without end, and a late joiner's catch-up still arrives
// whole and within what a connection may be sent.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <functional>

#include "LiveServer.h"
#include "protocol/ClientMessageDecoder.h"
#include "server/Metrics.h"
#include "state/Outbox.h"

namespace zul {
namespace {
using namespace zul::client;
using test::LiveServer;

constexpr int32_t Frame = protocol::MaxRelayBlock;  // the largest page frame there is

Bytes PageStart(uint8_t page) {
  Bytes b(Frame, page);
  b[0] = 0;
  b[1] = page;  // first page of the range
  b[2] = page;  // last
  b[3] = 9;
  return PageFrame(71, b);
}

Bytes PageData(uint8_t fill) { return PageFrame(72, Bytes(Frame, fill)); }

// Everything the room keeps now, read from its lists as the joiner would be sent them.
int64_t KeptPageBytes(const state::Room& room, int page) {
  int64_t n = 0;
  for (const auto& frame : room.PageLists[page]) n += static_cast<int64_t>(frame->Data.size());
  return n;
}
int64_t KeptPageBytes(const state::Room& room) {
  int64_t n = 0;
  for (int p = 0; p < PageCount; ++p) n += KeptPageBytes(room, p);
  return n;
}

struct BudgetCase {
  const char* name;
  // What the lone member sends before anybody joins.
  std::function<void(Connection& sender)> fill;
  // The budget's bound on what the room keeps, and what it keeps now.
  int64_t bound;
  std::function<int64_t(const state::Room&)> kept;
  // Pages the sender switches to once the joiner is in (each sends that page's frames).
  int switchPages;
  // The start of the one log line the budget gives, however often it is passed.
  const char* logLine;
  // Its key on /metrics, counted every time it is passed.
  server::Limit limit;
};

void SendAll(Connection& c, const Bytes& bytes) { ASSERT_TRUE(c.Send(bytes, 20000)); }

std::vector<BudgetCase> Cases() {
  return {
      // 20 MB drawn on one page: more than any joiner's queue may hold at once.
      {"PageFramesOfOnePage",
       [](Connection& c) {
         SendAll(c, PageStart(0));
         for (int i = 0; i < 200; ++i) SendAll(c, PageData(uint8_t(i)));
       },
       2 * 1024 * 1024, [](const state::Room& r) { return KeptPageBytes(r, 0); }, 0,
       "Room 1 page 0: kept frames reached [Limits] PageBytesPerPage (2097152 bytes)",
       server::Limit::PageBytesPerPage},
      // 1.5 MB on each of the twenty pages, then the joiner is switched through them all.
      {"PageFramesOfEveryPage",
       [](Connection& c) {
         for (int p = 0; p < PageCount; ++p) {
           SendAll(c, PageStart(uint8_t(p)));
           for (int i = 0; i < 14; ++i) SendAll(c, PageData(uint8_t(p)));
         }
       },
       8 * 1024 * 1024, [](const state::Room& r) { return KeptPageBytes(r); }, PageCount - 1,
       "Room 1: kept pages reached [Limits] ContentBytesPerRoom (8388608 bytes)",
       server::Limit::ContentBytesPerRoom},
      // 25,000 events make a replay longer than one 73 can carry.
      {"Events",
       [](Connection& c) {
         Bytes all;
         for (int i = 0; i < 25000; ++i) {
           const Bytes e = RoomEvent(57 + i % 13, i);
           all.insert(all.end(), e.begin(), e.end());
         }
         SendAll(c, all);
       },
       protocol::MaxRelayBlock, [](const state::Room& r) { return int64_t(r.EventLog.size()); },
       0, "Room 1: recorded events reached [Limits] EventBytesPerRoom (99999 bytes)",
       server::Limit::EventBytesPerRoom},
  };
}

struct RoomContentBudget : ::testing::TestWithParam<BudgetCase> {
  LiveServer s;
  state::Room& Room() { return *s.State().RoomAt(1); }
  int LogLines(const QString& start) {
    int n = 0;
    for (const QString& l : s.core->MessageLog().Lines()) n += l.startsWith(start) ? 1 : 0;
    return n;
  }
};

// The joiner's catch-up as it arrives: page bytes, the replays (73), and whether it is
// still connected at the sender's closing chat line.
struct CatchUp {
  int64_t pageBytes = 0;
  int64_t allBytes = 0;
  std::vector<std::vector<uint8_t>> replays;
  bool reachedEnd = false;
};

// Up to the sender's closing chat line and `pageBytes` of frames. Frames wait in the bulk
// queue behind chat, so the last ones may come after the line; a frame that never comes
// leaves the count short 20 seconds after the line.
CatchUp ReadCatchUp(Connection& c, int64_t pageBytes) {
  CatchUp got;
  QElapsedTimer sinceEnd;
  while (!got.reachedEnd || (got.pageBytes < pageBytes && sinceEnd.elapsed() < 20000)) {
    auto f = c.Next(20000);
    if (!f) break;
    got.allBytes += 1 + static_cast<int64_t>(f->Body.size());
    if (f->Code == 73) {
      got.replays.push_back(f->Block());
    } else if (f->Code >= 71 && f->Code <= 75) {
      got.pageBytes += static_cast<int64_t>(f->Block().size());
    } else if (f->Code == 2 && f->Text(0) == "end") {
      got.reachedEnd = true;
      sinceEnd.start();
    }
  }
  return got;
}

TEST_P(RoomContentBudget, TheRoomKeepsWithinItAndStaysJoinable) {
  const BudgetCase& c = GetParam();
  s.AddAccount("sender", "secret1");
  s.AddAccount("joiner", "secret1");
  auto sender = s.LoggedIn("sender");
  auto joiner = s.LoggedIn("joiner");
  ASSERT_TRUE(sender && joiner);
  ASSERT_TRUE(sender->Send(MakeRoom("  title", 10, 0, 0, "")));
  ASSERT_TRUE(sender->NextOf(100));
  const auto refusals = [&] { return server::Metrics().LimitRefusals[size_t(c.limit)].load(); };
  const uint64_t before = refusals();
  c.fill(*sender);
  // The chat comes back once everything before it has been handled.
  ASSERT_TRUE(sender->Send(Chat("filled")));
  while (auto f = sender->Next(20000))
    if (f->Code == 2) break;

  EXPECT_LE(c.kept(Room()), c.bound) << "kept past the budget";
  EXPECT_GT(c.kept(Room()), c.bound / 2) << "the budget is used, not just refused";
  EXPECT_EQ(LogLines(QString::fromLatin1(c.logLine)), 1) << "one line while it is passed";
  EXPECT_GT(refusals(), before + 1) << "every refusal counted, not only the one logged";
  const int64_t keptPages = KeptPageBytes(Room());
  const std::vector<uint8_t> events(Room().EventLog.Snapshot()->begin(),
                                    Room().EventLog.Snapshot()->end());

  joiner->Drain(50);
  ASSERT_TRUE(joiner->Send(EnterRoom(1, "")));
  for (int p = 1; p <= c.switchPages; ++p) ASSERT_TRUE(sender->Send(RoomEvent(65, p)));
  ASSERT_TRUE(sender->Send(Chat("end")));
  const CatchUp got = ReadCatchUp(*joiner, keptPages);
  ASSERT_TRUE(got.reachedEnd) << "the joiner was let go during its catch-up";
  EXPECT_EQ(got.pageBytes, keptPages) << "every kept frame reaches the joiner";
  EXPECT_LE(got.allBytes, DefaultQueueLimits.QueuedBytesPerConnection);
  if (!events.empty()) {
    ASSERT_EQ(got.replays.size(), 2u) << "the replay is sent at the enter and with the page";
    for (const auto& r : got.replays) EXPECT_EQ(r, events);
  }
  ASSERT_TRUE(joiner->Send(Chat("still here")));
  while (auto f = joiner->Next(3000))
    if (f->Code == 2 && f->Text(0) == "still here") return;
  ADD_FAILURE() << "the joiner is no longer served";
}

INSTANTIATE_TEST_SUITE_P(Budgets, RoomContentBudget, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zul
