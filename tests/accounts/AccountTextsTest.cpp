#include "accounts/AccountTexts.h"

#include <gtest/gtest.h>

namespace zul {
using namespace zul::accounts;
namespace {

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
  const Money values[] = {0, 1, -1, 123456, -25000, 9'000'000'000'000'000, INT64_MIN + 1, INT64_MAX};
  for (Money v : values) EXPECT_EQ(MoneyFromColumn(QVariant(MoneyToDecimal(v))), v) << v;
  EXPECT_EQ(MoneyToDecimal(-1), "-0.0001");
  EXPECT_EQ(MoneyToDecimal(200000), "20.0000");
}

}  // namespace
}  // namespace zul
