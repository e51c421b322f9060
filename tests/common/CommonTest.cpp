#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "common/CaseFold.h"
#include "common/Money.h"
#include "common/LineText.h"
#include "common/Tick.h"
#include "common/TokenBucket.h"

namespace zul {
namespace {

// --- tick ------------------------------------------------------------------------------

TEST(Tick, DiffIsAbsoluteSignedDifference) {
  struct Case {
    uint32_t a, b, want;
  };
  const Case cases[] = {
      {0, 0, 0},
      {5000, 0, 5000},
      {0, 5000, 5000},                      // order does not matter
      {10, 0xFFFFFFF6u, 20},                // wrapped forward across zero
      {0xFFFFFFF6u, 10, 20},
      {0x80000000u, 0, 0x80000000u},        // INT32_MIN: no overflow on negation
      {0x7FFFFFFFu, 0, 0x7FFFFFFFu},
      {0x80000001u, 0, 0x7FFFFFFFu},        // more than half the range reads as the short way
  };
  for (const auto& c : cases)
    EXPECT_EQ(TickDiff(c.a, c.b), c.want) << c.a << " - " << c.b;
}

TEST(Tick, ManualSourceReplacesAndRestoresClock) {
  {
    ManualTick clock(0xFFFFFF00u);
    EXPECT_EQ(TickNow(), 0xFFFFFF00u);
    clock.Advance(0x200);
    EXPECT_EQ(TickNow(), 0x100u);  // wraps like the real counter
  }
  // The real clock is back: two reads a moment apart are close together.
  const uint32_t a = TickNow();
  const uint32_t b = TickNow();
  EXPECT_LT(TickDiff(a, b), 1000u);
}

// --- case folding ------------------------------------------------------------------

TEST(Money, CoinTextIsTheExactGeneralNumberFormat) {
  const std::pair<Money, const char*> cases[] = {
      {0, "0"},
      {1, "0.0001"},
      {1000, "0.1"},
      {125000, "12.5"},
      {199000, "19.9"},
      {600000, "60"},
      {-15000, "-1.5"},
      {-1, "-0.0001"},
      {INT64_MAX, "922337203685477.5807"},
      {INT64_MIN, "-922337203685477.5808"},
  };
  for (const auto& [coins, text] : cases) EXPECT_EQ(CoinText(coins), text) << coins;
}

TEST(CompareNoCase, AsciiFoldOnly) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"alice", "ALICE", 0}, {"Alice", "alicE", 0}, {"", "", 0},
      {"a", "B", -1},        {"B", "a", 1},         {"ab", "abc", -1},
      {"abc", "AB", 1},
      {"_", "a", 1},         // letters fold to upper case, so '_' sorts after every letter
      {"_", "Z", 1},         // whichever case the letter was given in
      {"[", "z", 1},
      {"\xE9", "\xC9", 1},   // non-ASCII bytes are compared as they are
      {"\xE9", "a", 1},      // and as unsigned
  };
  for (const auto& c : cases) {
    const int r = CompareNoCase(c.a, c.b);
    const int sign = (r > 0) - (r < 0);
    EXPECT_EQ(sign, c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(NoCaseLess{}(c.a, c.b), c.sign < 0);
  }
}

TEST(LineText, BytesBelowSpaceAreFoundAndWrittenOutOnOneLine) {
  struct Case {
    std::string text;
    bool control;
    std::string escaped;
  };
  const Case cases[] = {
      {"alice", false, "alice"},
      {"", false, ""},
      {"caf\xE9 \x7F~", false, "caf\xE9 \x7F~"},  // only bytes below 0x20 count
      {"root\r\n01", true, "root\\r\\n01"},
      {std::string("a\0b", 3), true, "a\\x00b"},
      {"tab\there", true, "tab\\there"},
      {"\x1F\x1B[2J", true, "\\x1F\\x1B[2J"},
      {"back\\slash\n", true, "back\\\\slash\\n"},  // a backslash cannot fake an escape
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasControlBytes(c.text), c.control) << c.escaped;
    EXPECT_EQ(EscapeControlBytes(c.text), c.escaped);
    EXPECT_FALSE(HasControlBytes(EscapeControlBytes(c.text)));
  }
}

TEST(LineText, AMessageBodyKeepsItsCrLfLineBreaksOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"two\r\nlines\r\n", false},
      {"", false},
      {"lone\nfeed", true},
      {"lone\rreturn", true},
      {"ends\r", true},
      {"\n\r", true},
      {"tab\tthen\r\n", true},
  };
  for (const auto& [text, control] : cases)
    EXPECT_EQ(HasControlBytesBesideLineBreaks(text), control) << EscapeControlBytes(text);
}

TEST(TokenBucket, TheBurstAtOnceThenEachTokenWhenItIsDueInOrder) {
  TokenBucket bucket(5, 5);
  const uint32_t start = 0xFFFFFF00u;  // the tick wraps meanwhile
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bucket.Take(start), 0u) << i;
  // Taken ahead of time: each waits 200 ms longer than the one before it.
  EXPECT_EQ(bucket.Take(start), 200u);
  EXPECT_EQ(bucket.Take(start), 400u);
  // Half a second on, the first of those is past due and the next 100 ms away.
  EXPECT_EQ(bucket.Take(start + 500), 100u);
  // A long quiet spell fills it to the burst, no further.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bucket.Take(start + 60000), 0u) << i;
  EXPECT_EQ(bucket.Take(start + 60000), 200u);
}

}  // namespace
}  // namespace zul
