/*
 * Checks the limits on what a room keeps for those who join later: page frames, the event log, and
 * a gate that lets one line through per minute. The page tests start a page, keep frames of a
 * chosen size under budgets small enough to add up by hand, and look at the refusal, the pages
 * dropped and the bytes left. Both stores share one rule: after a refusal nothing more is kept,
 * even if it would fit, until a fresh start.
 */
#include <gtest/gtest.h>

#include "common/OncePerMinute.h"
#include "state/Room.h"
#include "state/RoomPages.h"

namespace zul {
using namespace zul::state;
namespace {

using Refusal = RoomPages::Refusal;

protocol::MessagePtr FrameOf(size_t n) {
  auto m = protocol::NewMessage(72);
  m->Data = protocol::DataBlock(Bytes(n, 1));
  return m;
}

// Budgets small enough to count by hand: 100 a page, 250 a room.
constexpr RoomContentLimits Small{100, 250, 99999};

struct RoomPagesTest : ::testing::Test {
  RoomPages pages;
  // By default page 0 is the one shown and the documents take nothing, so a test names only what
  // matters to it.
  RoomPages::Outcome Keep(int p, size_t n, int current = 0, int64_t docs = 0) {
    return pages.Keep(p, FrameOf(n), current, Small, docs);
  }
};

TEST_F(RoomPagesTest, APagePastItsBudgetKeepsNothingMoreUntilStartedAnew) {
  pages.Restart(1);
  EXPECT_EQ(Keep(1, 60).Refused, Refusal::None);
  EXPECT_EQ(Keep(1, 60).Refused, Refusal::PageFull);
  // 60 and 10 would fit into 100; the refusal of the second 60 is what closed the page.
  EXPECT_EQ(Keep(1, 10).Refused, Refusal::PageFull) << "a joiner gets the page's beginning unbroken";
  EXPECT_EQ(pages[1].size(), 1u);
  EXPECT_EQ(pages.Bytes(1), 60);
  pages.Restart(1);
  EXPECT_EQ(pages.Bytes(), 0);
  EXPECT_EQ(Keep(1, 100).Refused, Refusal::None);
  EXPECT_EQ(pages.Bytes(), 100);
}

TEST_F(RoomPagesTest, PastTheRoomsBudgetThePagesStartedLongestAgoGoFirst) {
  // Started out of number order, so the test can tell the oldest start from the lowest number.
  for (int p : {3, 2, 4}) {
    pages.Restart(p);
    ASSERT_EQ(Keep(p, 80).Refused, Refusal::None);
  }
  pages.Restart(5);
  // 240 are held and 100 come: without page 3 it would be 260, still over 250, and without page 2
  // it is 180.
  const auto kept = Keep(5, 100);
  EXPECT_EQ(kept.Refused, Refusal::None);
  EXPECT_EQ(kept.DroppedPages, 2) << "340 would pass 250: pages 3 and 2 go";
  EXPECT_TRUE(pages[3].empty());
  EXPECT_TRUE(pages[2].empty());
  EXPECT_EQ(pages[4].size(), 1u);
  EXPECT_EQ(pages.Bytes(), 180);
  EXPECT_EQ(Keep(3, 10).Refused, Refusal::PageFull) << "a dropped page is not kept in pieces";
}

TEST_F(RoomPagesTest, NeitherTheShownPageNorTheOneDrawnOnIsDropped) {
  // 200 a page leaves room for 80 and 60 on page 7, so only the room's budget can refuse.
  constexpr RoomContentLimits wide{200, 250, 99999};
  const auto keep = [&](int p, size_t n) { return pages.Keep(p, FrameOf(n), 0, wide, 0); };
  for (auto [p, n] : {std::pair{0, 150}, {7, 80}, {8, 20}}) {
    pages.Restart(p);
    ASSERT_EQ(keep(p, n).Refused, Refusal::None);
  }
  // 60 more on page 7: only page 8 may go, and it is not enough, so nothing goes.
  const auto refused = keep(7, 60);
  // 250 and 60 make 310, and giving up page 8 would still leave 290.
  EXPECT_EQ(refused.Refused, Refusal::RoomFull);
  EXPECT_EQ(refused.DroppedPages, 0);
  EXPECT_EQ(pages.Bytes(), 250);
  EXPECT_EQ(pages[8].size(), 1u);
}

TEST_F(RoomPagesTest, DocumentsShareTheRoomsBudget) {
  pages.Restart(2);
  EXPECT_EQ(Keep(2, 60, 0, 200).Refused, Refusal::RoomFull);
  EXPECT_EQ(Keep(2, 10, 0, 200).Refused, Refusal::PageFull) << "closed by the refusal";
  pages.Clear();
  pages.Restart(2);
  // 200 of documents and 50 of frames are exactly 250: reaching the budget is allowed.
  EXPECT_EQ(Keep(2, 50, 0, 200).Refused, Refusal::None);
}

TEST(RoomEventLog, KeepsWholeEventsUpToItsLimitAndThenNoneUntilCleared) {
  RoomEventLog log;
  const uint8_t event[5] = {57, 1, 0, 0, 0};
  const uint8_t withText[8] = {70, 2, 0, 0, 0, 2, 'h', 'i'};
  EXPECT_TRUE(log.Append(event, 5, 12));
  // 5 and 8 are 13, one over the limit of 12; the next 5 would make 10.
  EXPECT_FALSE(log.Append(withText, 8, 12)) << "not cut to fit";
  EXPECT_FALSE(log.Append(event, 5, 12)) << "would fit, but the replay would skip an event";
  EXPECT_EQ(*log.Snapshot(), (Bytes{57, 1, 0, 0, 0}));
  log.Clear();
  EXPECT_TRUE(log.Append(withText, 8, 12));
  EXPECT_EQ(log.size(), 8u);
}

TEST(OncePerMinute, LetsOneLineThroughAMinuteAndCountsTheRest) {
  OncePerMinute gate;
  EXPECT_TRUE(gate.Due(1000));
  EXPECT_EQ(gate.HeldBack(), 0u);
  // Runs from 1001 to 60001, which is 60 calls held back; 61000 is exactly 60,000 after the first
  // line and passes.
  for (uint32_t t = 1001; t < 61000; t += 1000) EXPECT_FALSE(gate.Due(t));
  EXPECT_TRUE(gate.Due(61000));
  EXPECT_EQ(gate.HeldBack(), 60u);
  EXPECT_FALSE(gate.Due(61001));
  EXPECT_TRUE(gate.Due(0xFFFFFFF0u)) << "wrap-safe: far from the last line";
}

}  // namespace
}  // namespace zul
