/*
 * Drives a receive ring through its public calls and checks that reads are whole or nothing, that
 * data survives wrapping past the end, and that a failed or undone read leaves the ring in a known
 * state. Each test builds its own ring on the heap, writes known bytes, then compares the bytes
 * read back along with the positions or the stored count. Tests that need the end of the storage
 * first bring an empty ring there with Position, so that the next write wraps.
 */
#include "protocol/ReceiveRing.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace zul {
using namespace zul::protocol;
namespace {

constexpr int32_t R = ReceiveRing::RingSize;

// Values wrap after 255, so a long sequence repeats every 256 bytes.
std::vector<uint8_t> Seq(int32_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

// Moves both positions to `pos` with an empty ring.
void Position(ReceiveRing& ring, int32_t pos) {
  std::vector<uint8_t> chunk(100000);
  while (ring.WritePos() != pos) {
    // The forward distance to pos, taken modulo the ring. Adding R first keeps it from going
    // negative: from 10 to 5 it is R - 5, all the way round. Reading back each step at once keeps
    // the ring empty.
    const int32_t step = std::min<int32_t>(chunk.size(), (pos - ring.WritePos() + R) % R);
    ring.Write(chunk.data(), step);
    ring.Read(chunk.data(), step);
  }
}

TEST(ReceiveRing, ReadIsAllOrNothing) {
  auto ring = std::make_unique<ReceiveRing>();
  auto data = Seq(10);
  ring->Write(data.data(), 10);
  uint8_t out[11] = {};
  EXPECT_EQ(ring->Read(out, 11), 0);
  EXPECT_EQ(ring->StoredCount(), 10);
  EXPECT_EQ(ring->Read(out, 0), 0);
  EXPECT_EQ(ring->StoredCount(), 10);
  EXPECT_EQ(ring->Read(out, 10), 10);
  EXPECT_EQ(ring->StoredCount(), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 10), data);
}

struct WrapCase {
  const char* name;
  int32_t start;      // WritePos == ReadPos before the write
  int32_t n;
  int32_t writeAfter; // WritePos after the write
};

class RingWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(RingWrap, WritesAndReadsAcrossTheEnd) {
  const auto& c = GetParam();
  auto ring = std::make_unique<ReceiveRing>();
  Position(*ring, c.start);
  auto data = Seq(c.n, 7);
  ring->Write(data.data(), c.n);
  EXPECT_EQ(ring->WritePos(), c.writeAfter);
  EXPECT_EQ(ring->StoredCount(), c.n);
  std::vector<uint8_t> out(c.n);
  ASSERT_EQ(ring->Read(out.data(), c.n), c.n);
  EXPECT_EQ(out, data);
  EXPECT_EQ(ring->ReadPos(), c.writeAfter);
}

// FillsWholeRing ends with both positions at 5, just as an empty ring would, so StoredCount has to
// tell full from empty. CrossesTheEnd puts 3 bytes before the end and 7 at the start, hence
// position 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingWrap,
    ::testing::Values(WrapCase{"EndsAtLastIndex", R - 10, 10, 0},
                      WrapCase{"CrossesTheEnd", R - 3, 10, 7},
                      WrapCase{"FromZero", 0, 10, 10},
                      WrapCase{"FillsWholeRing", 5, R, 5}),
    [](const auto& info) { return info.param.name; });

TEST(ReceiveRing, ReadStringCases) {
  auto ring = std::make_unique<ReceiveRing>();
  std::string s = "x";
  EXPECT_FALSE(ring->ReadString(s)) << "no length byte";

  uint8_t empty = 0;
  ring->Write(&empty, 1);
  EXPECT_TRUE(ring->ReadString(s));
  EXPECT_EQ(s, "");

  const uint8_t partial[] = {5, 'a', 'b'};
  ring->Write(partial, 3);
  // A failed ReadString has already taken the length byte, so a caller that wants to retry must
  // mark first and restore afterwards.
  ring->Mark();
  EXPECT_FALSE(ring->ReadString(s));
  EXPECT_EQ(ring->StoredCount(), 2) << "length byte stays consumed";
  ring->Restore();
  EXPECT_EQ(ring->StoredCount(), 3);
  const uint8_t rest[] = {'c', 'd', 'e'};
  ring->Write(rest, 3);
  EXPECT_TRUE(ring->ReadString(s));
  EXPECT_EQ(s, "abcde");
}

TEST(ReceiveRing, RestoreUndoesReadsAndDropsWrites) {
  auto ring = std::make_unique<ReceiveRing>();
  Position(*ring, R - 2);
  auto data = Seq(6);
  ring->Write(data.data(), 6);
  ring->Mark();
  uint8_t out[4];
  ring->Read(out, 4);
  ring->Write(data.data(), 3);
  // The write position was 4 at the mark and 7 after three more bytes. Restoring returns it to 4,
  // so those three bytes are gone as well.
  ring->Restore();
  EXPECT_EQ(ring->StoredCount(), 6);
  EXPECT_EQ(ring->ReadPos(), R - 2);
  EXPECT_EQ(ring->WritePos(), 4);
  std::vector<uint8_t> all(6);
  ASSERT_EQ(ring->Read(all.data(), 6), 6);
  EXPECT_EQ(all, data);
}

TEST(ReceiveRing, ReadBlockAllocatesOnlyWhenComplete) {
  auto ring = std::make_unique<ReceiveRing>();
  const uint8_t partial[] = {4, 1, 2};
  ring->Write(partial, 3);
  Bytes block;
  EXPECT_FALSE(ring->ReadBlock(block));
  EXPECT_TRUE(block.empty());
  // The incomplete block would otherwise be read ahead of the next one.
  ring->Clear();
  const uint8_t whole[] = {2, 9, 8, 7};
  ring->Write(whole, 4);
  ASSERT_TRUE(ring->ReadBlock(block));
  EXPECT_EQ(block, (Bytes{9, 8}));
  // Length 2 takes 9 and 8; the 7 belongs to whatever follows.
  EXPECT_EQ(ring->StoredCount(), 1);
}

// An idle connection gives back what a transfer touched: only an empty ring is released, and
// it works as before afterwards, from the beginning.
TEST(ReceiveRing, ReleaseMemoryOnlyWhenEmptyAndKeepsWorking) {
  auto ring = std::make_unique<ReceiveRing>();
  Position(*ring, R - 3);
  const auto bytes = Seq(10, 40);
  ring->Write(bytes.data(), 10);
  ring->ReleaseMemory();
  EXPECT_EQ(ring->StoredCount(), 10) << "a ring holding bytes is left alone";
  std::vector<uint8_t> out(10);
  ASSERT_EQ(ring->Read(out.data(), 10), 10);
  EXPECT_EQ(out, bytes);

  ring->ReleaseMemory();
  EXPECT_EQ(ring->WritePos(), 0);
  EXPECT_EQ(ring->ReadPos(), 0);
  const auto more = Seq(5000, 7);
  ring->Write(more.data(), 5000);
  std::vector<uint8_t> back(5000);
  ASSERT_EQ(ring->Read(back.data(), 5000), 5000);
  EXPECT_EQ(back, more);
}

}  // namespace
}  // namespace zul
