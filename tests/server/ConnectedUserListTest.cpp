/*
 * Checks the list of logged-in ids by adding and removing rows and comparing its text, one id per
 * line in login order. Rows hold shared cells pointing to a user, and clearing a cell's pointer
 * marks its rows as dead.
 */
#include <gtest/gtest.h>

#include <memory>

#include "server/ConnectedUserList.h"
#include "state/OnlineUser.h"

namespace zul {
using namespace zul::state;
using namespace zul::server;
namespace {

TEST(ConnectedUserList, KeepsLoginOrderAndRemovesTheFirstExactMatch) {
  ConnectedUserList list;
  OnlineUser a, b;
  auto refA = std::make_shared<UserCell>(UserCell{&a});
  auto refB = std::make_shared<UserCell>(UserCell{&b});
  std::vector<std::pair<char, int>> events;
  QObject::connect(&list, &ConnectedUserList::rowInserted, [&](int r) { events.push_back({'+', r}); });
  QObject::connect(&list, &ConnectedUserList::rowRemoved, [&](int r) { events.push_back({'-', r}); });

  list.Add("zed", refA);
  list.Add("amy", refB);
  list.Add("zed", refB);
  EXPECT_EQ(list.Text(), "zed\r\namy\r\nzed\r\n");
  EXPECT_FALSE(list.Remove("ZED"));  // ids match exactly
  EXPECT_TRUE(list.Remove("zed"));
  EXPECT_EQ(list.Text(), "amy\r\nzed\r\n");
  // The two "zed" rows differ only in their cell, so this shows the later one stayed.
  EXPECT_EQ(list.At(1).Ref, refB);
  // The refused "ZED" signals nothing.
  EXPECT_EQ(events, (std::vector<std::pair<char, int>>{{'+', 0}, {'+', 1}, {'+', 2}, {'-', 0}}));
}

TEST(ConnectedUserList, RowsWhoseConnectionLetGoAreDropped) {
  ConnectedUserList list;
  OnlineUser a;
  auto live = std::make_shared<UserCell>(UserCell{&a});
  auto gone = std::make_shared<UserCell>(UserCell{&a});
  list.Add("one", gone);
  list.Add("two", live);
  list.Add("three", gone);
  list.Add("four", nullptr);
  // Two rows share this cell and die together; with the null reference of "four" that makes three.
  gone->User = nullptr;
  EXPECT_EQ(list.RemoveDead(), 3);
  EXPECT_EQ(list.Text(), "two\r\n");
}

TEST(ConnectedUserList, TextBytesAreSingleByte) {
  ConnectedUserList list;
  EXPECT_EQ(list.TextBytes(), "");
  list.Add(QString::fromLatin1("j\xF6rg"), nullptr);
  // In UTF-8 the \xF6 would take two bytes.
  EXPECT_EQ(list.TextBytes(), std::string("j\xF6rg\r\n"));
}

}  // namespace
}  // namespace zul
