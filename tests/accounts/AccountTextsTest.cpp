/*
 * Checks the text forms of account columns against tables of input and expected result. Friend
 * lists are lines of id and name, friend requests are records of a kind byte, a length byte and
 * that many bytes of text, and money is a decimal number of coins held in memory as
 * ten-thousandths. The cases cover mixed line ends, cut records, full shares and the limits of the
 * number types.
 */
#include "accounts/AccountTexts.h"

#include <gtest/gtest.h>

namespace zul {
using namespace zul::accounts;
namespace {

// Any of CR LF, CR or LF ends a line on input, but the result has CR LF throughout. A list without
// a match is still sorted, and an empty line is kept and sorts first.
TEST(FriendListText, RewriteSortsWithoutCaseAndTouchesOnlyTheFirstMatch) {
  struct Case {
    const char* list;
    const char* entry;
    const char* replacement;  // nullptr: remove
    const char* result;
  } cases[] = {
      {"", "a:A", nullptr, ""},
      {"b:B\r\nA:a\r\n", "x:X", nullptr, "A:a\r\nb:B\r\n"},
      {"b:B\r\na:A", "B:b", nullptr, "a:A\r\n"},
      {"c:C\na:A\rb:B", "a:a", "a:New", "a:New\r\nb:B\r\nc:C\r\n"},
      {"a:A\r\na:A\r\n", "a:A", nullptr, "a:A\r\n"},
      {"b:B\r\n\r\na:A\r\n", "zz", nullptr, "\r\na:A\r\nb:B\r\n"},
  };
  for (const Case& c : cases) {
    // The pointer tells removal from replacement: nullptr removes the line, whatever the local
    // string holds.
    const std::string replacement = c.replacement ? c.replacement : "";
    EXPECT_EQ(RewriteFriendList(c.list, c.entry, c.replacement ? &replacement : nullptr), c.result)
        << c.list << " / " << c.entry;
  }
}

TEST(FriendListText, AppendEndsEveryLineWithCrLf) {
  EXPECT_EQ(AppendFriendLine("", "a:A"), "a:A\r\n");
  EXPECT_EQ(AppendFriendLine("a:A", "b:B"), "a:A\r\nb:B\r\n");
  EXPECT_EQ(AppendFriendLine("a:A\r\n", "b:B"), "a:A\r\nb:B\r\n");
}

// Halves round away from zero: 0.00005 is half a count and gives 1, and 1.23455 is 12345.5 counts
// and gives 12346. Null and unreadable text give 0. The result 9223372036854775 is odd and above
// 2^53, so no double can hold it.
TEST(MoneyColumn, ValuesAreCoinsTimesTenThousandToTheNearestCount) {
  struct Case {
    QVariant column;
    Money counts;
  } cases[] = {
      {QVariant(), 0},
      {QVariant(qlonglong(20)), 200000},
      {QVariant(12.3456), 123456},
      {QVariant(0.00005), 1},
      {QVariant(-2.5), -25000},
      {QVariant(QString("20.0000")), 200000},
      {QVariant(QString("-0.0001")), -1},
      {QVariant(QString("922337203685.4775")), 9223372036854775},
      {QVariant(QString("1.23455")), 12346},
      {QVariant(QString("1e-05")), 0},
      {QVariant(QString("1.5e2")), 1500000},
      {QVariant(QString("garbage")), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MoneyFromColumn(c.column), c.counts) << c.column.toString().toStdString();
}

TEST(MoneyColumn, DecimalTextIsExactAndRoundTrips) {
  // The values next to the 64-bit limits would not survive a passage through double, so they show
  // that the text is converted exactly.
  const Money values[] = {0, 1, -1, 123456, -25000, 9'000'000'000'000'000, INT64_MIN + 1, INT64_MAX};
  for (Money v : values) EXPECT_EQ(MoneyFromColumn(QVariant(MoneyToDecimal(v))), v) << v;
  EXPECT_EQ(MoneyToDecimal(-1), "-0.0001");
  EXPECT_EQ(MoneyToDecimal(200000), "20.0000");
}

}  // namespace
}  // namespace zul

namespace zul {
using namespace zul::accounts;
namespace {

// The id before the colon is compared without case, and the new line takes the old one's place;
// nothing is sorted here.
TEST(FriendListText, AppendReplacesTheLineOfTheSameFriend) {
  EXPECT_EQ(AppendFriendLine("b:B\r\nami:Old\r\nc:C\r\n", "AMI:New"), "b:B\r\nAMI:New\r\nc:C\r\n");
  EXPECT_EQ(AppendFriendLine("ami\r\n", "ami:A"), "ami:A\r\n") << "a line without colon is all id";
  EXPECT_EQ(AppendFriendLine("amie:A\r\n", "ami:B"), "amie:A\r\nami:B\r\n") << "a prefix is not the id";
}

// Only records of kind A count toward the share: two holds bob and eve, so amy is refused at 2 and
// added at 3. A repeat is merged even when the share is used up. An id of 256 bytes cannot be told
// in one length byte.
TEST(FriendRequestText, OnePendingRequestPerRequesterAndAtMostTheShare) {
  // The literals are split because a hex escape takes in every hex digit after it, so the b of bob
  // would join \x03. The 13 bytes are records of 5, 3 and 5.
  const std::string two = std::string("A\x03" "bob" "B\x01" "x" "A\x03" "eve", 13);
  struct Case {
    const char* name;
    std::string text;
    std::string requester;
    size_t share;
    RequestKept kept;
    std::string after;
  } cases[] = {
      {"first", "", "bob", 2, RequestKept::Added, std::string("A\x03" "bob", 5)},
      {"repeat, any letter case", two, "BoB", 2, RequestKept::Merged, two},
      {"new one past the share", two, "amy", 2, RequestKept::Full, two},
      {"other kinds do not count", two, "amy", 3, RequestKept::Added, two + std::string("A\x03" "amy", 5)},
      {"a share of none", "", "bob", 0, RequestKept::Full, ""},
      {"id past the length byte", "", std::string(256, 'x'), 2, RequestKept::Refused, ""},
      {"cut text gets it behind", "A\x09" "bo", "bob", 2, RequestKept::Added,
       std::string("A\x09" "bo" "A\x03" "bob", 9)},
  };
  for (Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(AppendFriendRequest(text, c.requester, c.share), c.kept) << c.name;
    EXPECT_EQ(text, c.after) << c.name;
  }
}

// A record cut short makes the result false, yet the whole ones before it are still delivered. The
// last case promises 255 bytes and has 254.
TEST(FriendRequestText, RecordsAreReadInOrderUntilOneIsCutShort) {
  using R = std::vector<RequestRecord>;
  struct Case {
    std::string text;
    bool whole;
    R records;
  } cases[] = {
      {"", true, {}},
      {std::string("A\x06" "abcdefA\x06qwerty"), true, {{'A', "abcdef"}, {'A', "qwerty"}}},
      {std::string("A\0", 2), true, {{'A', ""}}},
      {std::string("B\x01xA\x01y"), true, {{'B', "x"}, {'A', "y"}}},
      {std::string("A\x02xyA"), false, {{'A', "xy"}}},
      {std::string("A\x05xy"), false, {}},
      {std::string("A\x01xA\xFF") + std::string(254, 'z'), false, {{'A', "x"}}},
  };
  for (const Case& c : cases) {
    R got;
    EXPECT_EQ(ReadFriendRequests(c.text, got), c.whole) << c.text;
    // Stops here on a wrong count, since the loop below indexes both lists by the size of got.
    ASSERT_EQ(got.size(), c.records.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Kind, c.records[i].Kind);
      EXPECT_EQ(got[i].Text, c.records[i].Text);
    }
  }
}

}  // namespace
}  // namespace zul
