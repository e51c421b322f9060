// The connection page on its own: the texts of a row, and rows that follow the
// connected-user list.
#include <gtest/gtest.h>

#include <QListView>
#include <memory>

#include "console/ConnectionListView.h"
#include "console/ConsoleTestSupport.h"

namespace zul {
using namespace zul::console;
using namespace zul::console_test;
using namespace zul::state;
namespace {

// Checks the connection page at two levels: ConnectionRow as plain strings, then a
// ConnectionListView drawn and counted over a ConnectedUserList. The view's model follows adds and
// removals in the list, while a user whose cell lost its pointer is dropped through Refresh.
TEST(ConnectionListView, ConnectionRowTexts) {
  ServerState st(25, 50);
  struct Case {
    int room, sent, read;
    QStringList want;
  };
  // The rate is the count divided by 625, remainder dropped: 12500 gives 20, 624 gives 0, 625
  // gives 1. Multiplying 2000000000 by 8 in a 32-bit int would overflow.
  const Case cases[] = {
      {0, 12500, 0, {"u", "lobby", "20 kbps", "0 kbps", "10.0.0.7"}},
      {3, 624, 625, {"u", "#3", "0 kbps", "1 kbps", "10.0.0.7"}},
      {25, 2000000000, 7, {"u", "#25", "3200000 kbps", "0 kbps", "10.0.0.7"}},
  };
  for (const auto& k : cases) {
    OnlineUser& u = LoggedIn(st, "u", k.room, k.sent, k.read);
    EXPECT_EQ(ConnectionRow(u), k.want);
  }
}

QImage Render(ConnectionListView& view) {
  view.resize(744, 300);
  view.show();
  QApplication::processEvents();
  return view.List()->viewport()->grab().toImage();
}

TEST(ConnectionListView, RowsFollowTheListAndDropUsersThatLeft) {
  Core c;
  ConnectionListView view(c.users);
  OnlineUser& a = LoggedIn(c.state, "alice", 0, 12500, 0);
  OnlineUser& b = LoggedIn(c.state, "bob", 3, 0, 0);
  auto refA = std::make_shared<UserCell>(UserCell{&a});
  auto refB = std::make_shared<UserCell>(UserCell{&b});
  c.users.Add("alice", refA);
  c.users.Add("bob", refB);
  const QImage img = Render(view);
  // x 700 lies right of the texts, so the pixel shows the row's background; the second row starts
  // at y 16.
  EXPECT_EQ(Px(img, 700, 2), 0xC0C0C0u);
  EXPECT_EQ(Px(img, 700, 16 + 2), 0xFFFFFFu);
  EXPECT_EQ(view.List()->model()->rowCount(), 2);

  refA->User = nullptr;  // the connection let go
  view.Refresh();
  Render(view);
  QApplication::processEvents();
  EXPECT_EQ(c.users.Text(), "bob\r\n");
  EXPECT_EQ(view.List()->model()->rowCount(), 1);
  // Remove and Clear must reach the model without a Refresh.
  c.users.Remove("bob");
  EXPECT_EQ(view.List()->model()->rowCount(), 0);
  c.users.Add("carol", refB);
  c.users.Clear();
  EXPECT_EQ(view.List()->model()->rowCount(), 0);
}

}  // namespace
}  // namespace zul
