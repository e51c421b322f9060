#include <gtest/gtest.h>

#include <memory>

#include "server/ConnectedUserList.h"

namespace zul {
namespace {

TEST(ConnectedUserList, KeepsLoginOrderAndRemovesTheFirstExactMatch) {
  TConnectedUserList list;
  TArxUser a, b;
  auto refA = std::make_shared<CurrentUserField>(CurrentUserField{&a});
  auto refB = std::make_shared<CurrentUserField>(CurrentUserField{&b});
  std::vector<std::pair<char, int>> events;
  QObject::connect(&list, &TConnectedUserList::rowInserted, [&](int r) { events.push_back({'+', r}); });
  QObject::connect(&list, &TConnectedUserList::rowRemoved, [&](int r) { events.push_back({'-', r}); });

  list.Add("zed", refA);
  list.Add("amy", refB);
  list.Add("zed", refB);
  EXPECT_EQ(list.Text(), "zed\r\namy\r\nzed\r\n");
  EXPECT_FALSE(list.Remove("ZED"));  // ids match exactly
  EXPECT_TRUE(list.Remove("zed"));
  EXPECT_EQ(list.Text(), "amy\r\nzed\r\n");
  EXPECT_EQ(list.At(1).Ref, refB);
  EXPECT_EQ(events, (std::vector<std::pair<char, int>>{{'+', 0}, {'+', 1}, {'+', 2}, {'-', 0}}));
}

TEST(ConnectedUserList, RowsWhoseConnectionLetGoAreDropped) {
  TConnectedUserList list;
  TArxUser a;
  auto live = std::make_shared<CurrentUserField>(CurrentUserField{&a});
  auto gone = std::make_shared<CurrentUserField>(CurrentUserField{&a});
  list.Add("one", gone);
  list.Add("two", live);
  list.Add("three", gone);
  list.Add("four", nullptr);
  gone->User = nullptr;
  EXPECT_EQ(list.RemoveDead(), 3);
  EXPECT_EQ(list.Text(), "two\r\n");
}

TEST(ConnectedUserList, TextBytesAreSingleByte) {
  TConnectedUserList list;
  EXPECT_EQ(list.TextBytes(), "");
  list.Add(QString::fromLatin1("j\xF6rg"), nullptr);
  EXPECT_EQ(list.TextBytes(), std::string("j\xF6rg\r\n"));
}

}  // namespace
}  // namespace zul
