// The room page on its own: the texts of a row and how the rows are drawn.
#include <gtest/gtest.h>

#include <QListView>
#include <QLocale>
#include <memory>

#include "console/ConsoleTestSupport.h"
#include "console/RoomListView.h"

namespace zul {
using namespace zul::console;
using namespace zul::console_test;
using namespace zul::state;
namespace {

TEST(RoomListView, RoomRowTexts) {
  ServerState st(25, 50);
  Room& room = *st.RoomAt(3);
  RoomRowTexts free = RoomRow(room, 3);
  EXPECT_FALSE(free.InUse);
  EXPECT_EQ(free.Available, "[003]      Room Is Available...");
  EXPECT_EQ(RoomRow(room, 42).Available, "[042]      Room Is Available...");
  EXPECT_EQ(RoomRow(room, 250).Available, "[250]      Room Is Available...");

  room.InUse = 1;
  room.Password = "pw";
  room.Capacity = 10;
  room.Members = {nullptr, std::make_shared<UserCell>()};
  room.HostID = "alice";
  room.Title = "ABTalk about trains";
  room.Created = At(QDate(2024, 2, 3), QTime(4, 5, 6));
  const RoomRowTexts t = RoomRow(room, 3);
  EXPECT_TRUE(t.InUse);
  EXPECT_TRUE(t.Locked);
  EXPECT_EQ(t.Population, "2/10");
  EXPECT_EQ(t.Host, "alice");
  EXPECT_EQ(t.Title, "Talk about trains");
  EXPECT_EQ(t.Created, server::MessageLog::DateText(QDate(2024, 2, 3)) +
                           server::MessageLog::TimeText(QTime(4, 5, 6)));
  room.Password.clear();
  EXPECT_FALSE(RoomRow(room, 3).Locked);
}

// Shows the page at the console's width and returns what its rows look like.
QImage Render(RoomListView& view) {
  view.resize(744, 300);
  view.show();
  QApplication::processEvents();
  return view.List()->viewport()->grab().toImage();
}

TEST(RoomListView, RowsAlternateSilverAndWhiteAndShowTheNamedRoom) {
  Core c;
  RoomListView view(c.state, c.log);
  c.state.RoomAt(5)->InUse = 1;
  c.state.RoomAt(5)->Password = "x";
  view.AddRow(5);
  view.AddRow(2);
  view.AddRow(9);
  view.RemoveRow(2);
  EXPECT_EQ(view.RowCount(), 2);
  view.List()->setCurrentIndex(view.List()->model()->index(1, 0));
  const QImage img = Render(view);
  EXPECT_EQ(Px(img, 700, 2), 0xC0C0C0u);       // row 0: silver
  EXPECT_EQ(Px(img, 700, 24 + 2), 0xFFFF00u);  // row 1, selected: yellow
  EXPECT_EQ(Px(img, 700, 48 + 2), 0xFFFFFFu);  // below the rows: the empty list
  // The lock of room 5 is drawn in row 0 at (10, 0), 16 x 16.
  EXPECT_GT(PixelsOf(img, QRect(10, 0, 16, 16), 0xE6B41E), 0);
  EXPECT_TRUE(c.log.Lines().isEmpty()) << "no drawing failure for real rooms";

  view.AddRow(99);  // no such room: reported as a drawing failure
  Render(view);
  EXPECT_TRUE(c.log.Lines().contains("Exception in Drawing Roomlist..."));

  view.Clear();
  EXPECT_EQ(view.RowCount(), 0);
}

TEST(RoomListView, RemovingARoomThatIsNotListedLeavesTheRows) {
  Core c;
  RoomListView view(c.state, c.log);
  view.AddRow(4);
  view.AddRow(14);
  view.RemoveRow(1);  // "1" is neither "4" nor "14"
  EXPECT_EQ(view.RowCount(), 2);
  view.RemoveRow(14);
  ASSERT_EQ(view.RowCount(), 1);
  EXPECT_EQ(view.List()->model()->index(0, 0).data().toString(), "4");
}

}  // namespace
}  // namespace zul
