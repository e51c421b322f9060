/*
 * Plays client connections against a live server and checks how a room is made, entered, drawn in,
 * left, closed and listed. In the fixture, Members makes room 1 and fills it, so it has to run
 * before a test looks at FirstRoom or User. A typical test sends a message, waits with NextOf for
 * the reply or relay it causes, and then reads the server's state, because that arrival shows the
 * command has been handled. A few tests write into the server's state directly, to set up a full
 * room, a half-sent document or a room without connections.
 */
#include <gtest/gtest.h>

#include "LiveServer.h"
#include "state/Outbox.h"
#include "server/Services.h"

namespace zul {
namespace {
using namespace zul::client;
using test::CodesWithin;
using test::Contains;
using test::LiveServer;
using test::PumpUntil;

// Logged-in members of one room made by the first of them.
struct RoomTest : ::testing::Test {
  LiveServer s;
  // Declared after the server, so the connections are destroyed before it.
  std::vector<std::unique_ptr<Connection>> m;

  // The first member makes the room and is its host; the others enter in index order, so m[i] is
  // the member with the i+1st seat. A failed ASSERT here returns from this helper only, and the
  // test itself goes on.
  void Members(int n, const std::string& password = "", uint8_t capacity = 10,
               uint8_t hostPays = 0) {
    for (int i = 0; i < n; ++i) {
      const std::string id = "member" + std::to_string(i);
      s.AddAccount(id, "secret1");
      m.push_back(s.LoggedIn(id));
      ASSERT_TRUE(m.back());
    }
    ASSERT_TRUE(m[0]->Send(MakeRoom("  title", capacity, 0, hostPays, password)));
    auto made = m[0]->NextOf(100);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->U8(0), 1);
    EXPECT_EQ(made->U8(1), 1);
    for (int i = 1; i < n; ++i) {
      ASSERT_TRUE(m[i]->Send(EnterRoom(1, password)));
      ASSERT_TRUE(m[i]->NextOf(101)) << i;
    }
    // Clears away what the joins sent to members already inside, so a later NextOf or CodesWithin
    // sees what the test itself causes.
    for (auto& c : m) c->Drain(100);
  }
  // Works only while that member is on line, as both the lookup and the followed cell are
  // dereferenced unchecked.
  OnlineUser& User(int i) {
    return *Follow(*s.State().LookupOnline("member" + std::to_string(i)));
  }
  state::Room& FirstRoom() { return *s.State().RoomAt(1); }
};

TEST_F(RoomTest, EnterResultsFollowTheirOrder) {
  Members(2, "pw", 3);
  s.AddAccount("guest1", "secret1");
  auto g = s.LoggedIn("guest1");
  struct Case {
    int roomByte;
    const char* password;
    int result;
  };
  // Room byte 25 is room 26 of 25; room 2 is in range but nobody made it.
  for (Case c : {Case{25, "pw", 3}, Case{1, "pw", 3}, Case{0, "", 2}, Case{0, "x", 2}}) {
    // The wire counts rooms from 0 and EnterRoom from 1, hence the added 1.
    ASSERT_TRUE(g->Send(EnterRoom(c.roomByte + 1, c.password)));
    auto f = g->NextOf(124);
    ASSERT_TRUE(f) << c.roomByte;
    EXPECT_EQ(f->U8(0), c.result) << c.roomByte << " " << c.password;
  }
  // A refused enter leaves the user in no room.
  EXPECT_EQ(Follow(*s.State().LookupOnline("guest1"))->RoomNo, 0);
  // The capacity test counts entries, including one whose connection has gone.
  FirstRoom().Members.push_back(std::make_shared<UserCell>());
  // Two members and the empty cell make three entries, the capacity given to Members, so even the
  // right password is answered with 1.
  ASSERT_TRUE(g->Send(EnterRoom(1, "pw")));
  EXPECT_EQ(g->NextOf(124)->U8(0), 1);
  EXPECT_TRUE(s.LogHas("The Room is Full"));
  FirstRoom().Members.pop_back();
  ASSERT_TRUE(g->Send(EnterRoom(1, "pw")));
  auto state = g->NextOf(101);
  ASSERT_TRUE(state);
  // Index 3 is the seat, behind one kind byte and two length bytes.
  EXPECT_EQ(state->U8(1 + 2), 3) << "the joiner's seat";
}

TEST_F(RoomTest, MediaToNobodyAndToEveryone) {
  Members(1);
  ASSERT_TRUE(m[0]->Send(Media(137, Bytes(1000, 3))));
  ASSERT_TRUE(m[0]->Send(Chat("after")));
  // The chat was sent after the media, so its return shows that the media has been handled and the
  // empty queue below is final.
  EXPECT_EQ(m[0]->NextOf(2)->Text(0), "after");
  EXPECT_EQ(QueuedMessages(User(0)), 0u);
}

TEST_F(RoomTest, PageFramesAreKeptPerPageAndCaughtUpOnSwitch) {
  Members(2);
  auto start = [](uint8_t page) { return PageFrame(71, Bytes{0, page, page, 9, 1, 2, 3}); };
  ASSERT_TRUE(m[0]->Send(start(3)));
  ASSERT_TRUE(m[0]->NextOf(144));
  ASSERT_TRUE(m[1]->NextOf(71));
  ASSERT_TRUE(m[0]->Send(start(3)));
  ASSERT_TRUE(m[1]->NextOf(71));
  // The first start was kept too; without the emptying there would be two frames here.
  EXPECT_EQ(FirstRoom().PageLists[3].size(), 1u) << "a second start empties the page first";

  s.AddAccount("late01", "secret1");
  auto late = s.LoggedIn("late01");
  ASSERT_TRUE(late->Send(EnterRoom(1, "")));
  ASSERT_TRUE(late->NextOf(101));
  // The room still shows page 0, so entering brings no frame of page 3; draining leaves the 71
  // below to the switch alone.
  late->Drain(100);
  m[1]->Drain(100);
  ASSERT_TRUE(m[0]->Send(RoomEvent(65, 3)));
  auto caught = late->NextOf(71);
  ASSERT_TRUE(caught) << "the joiner had not seen page 3";
  EXPECT_EQ(FirstRoom().CurrentPage, 3);
  EXPECT_FALSE(Contains(CodesWithin(*m[1], 300), 71)) << "the member who had it gets it once";
  // A page outside the room's twenty is relayed but switches nothing.
  ASSERT_TRUE(m[0]->Send(RoomEvent(65, 40)));
  EXPECT_TRUE(m[1]->NextOf(65));
  // The relayed 65 has arrived by now, so an unchanged page means 40 was ignored, not that it is
  // still to be handled.
  EXPECT_EQ(FirstRoom().CurrentPage, 3);
}

// Frames drawn on a page nobody started reach the members but are not kept: no joiner could
// ever be sent them, and a client drawing for hours would otherwise grow the room for nobody.
TEST_F(RoomTest, FramesOfAPageNeverStartedAreRelayedNotKept) {
  Members(2);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(m[0]->Send(PageFrame(72, Bytes{uint8_t(i), 1, 2})));
    ASSERT_TRUE(m[1]->NextOf(72)) << i;
  }
  EXPECT_TRUE(FirstRoom().PageLists[0].empty());
  ASSERT_TRUE(m[0]->Send(PageFrame(71, Bytes{0, 0, 0, 9, 1, 2, 3})));
  ASSERT_TRUE(m[0]->Send(PageFrame(72, Bytes{5, 6, 7})));
  // Waiting for both relays makes sure the two frames have been handled before the list is
  // counted.
  ASSERT_TRUE(m[1]->NextOf(71));
  ASSERT_TRUE(m[1]->NextOf(72));
  EXPECT_EQ(FirstRoom().PageLists[0].size(), 2u) << "a started page keeps its frames";
  s.AddAccount("late01", "secret1");
  auto late = s.LoggedIn("late01");
  ASSERT_TRUE(late->Send(EnterRoom(1, "")));
  ASSERT_TRUE(late->NextOf(101));
  auto first = late->NextOf(71);
  ASSERT_TRUE(first) << "the joiner is sent the started page";
  auto second = late->NextOf(72);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Block(), (Bytes{5, 6, 7}));
}

TEST_F(RoomTest, HostLeavingHandsTheRolesToTheFirstRemainingMember) {
  Members(3);
  ASSERT_TRUE(m[0]->Send(ExitRoom()));
  EXPECT_TRUE(m[0]->NextOf(125));
  for (int i : {1, 2}) {
    auto f = m[i]->NextOf(103);
    ASSERT_TRUE(f);
    // Both remaining members get the same body. HostID below confirms that the role went to
    // member1, the first to enter after the host.
    EXPECT_EQ(f->Body, (std::vector<uint8_t>{1, 2, 2, 2, 2})) << i;
  }
  EXPECT_EQ(FirstRoom().HostID, "member1");
  EXPECT_TRUE(s.LogContains("Exit Room execute : member0 "));
}

TEST_F(RoomTest, LastMemberLeavingClosesTheRoomWithoutANotice) {
  Members(1);
  ASSERT_TRUE(m[0]->Send(ExitRoom()));
  ASSERT_TRUE(m[0]->NextOf(125));
  EXPECT_EQ(FirstRoom().InUse, 0);
  // A closed room goes to the back of the free list, so the other free rooms are used before it.
  EXPECT_EQ(s.State().FreeRooms.back(), &FirstRoom());
  EXPECT_TRUE(s.State().ActiveRooms.empty());
  EXPECT_TRUE(s.LogContains(" Close Room 1   title"));
}

TEST_F(RoomTest, PayingHostLeavingClosesAHostPayingRoom) {
  Members(3, "", 10, 1);
  ASSERT_TRUE(m[0]->Send(ExitRoom()));
  for (int i : {1, 2}) EXPECT_TRUE(m[i]->NextOf(184)) << i;
  EXPECT_EQ(s.State().FreeRooms.back(), &FirstRoom());
  // The server empties the room itself, before the guests have sent any exit of their own.
  EXPECT_TRUE(FirstRoom().Members.empty());
  ASSERT_TRUE(m[1]->Send(ExitRoom()));
  EXPECT_TRUE(m[1]->NextOf(125)) << "the members' own exits find the room closed";
}

TEST_F(RoomTest, PresentersUnfinishedUploadIsTrimmed) {
  Members(2);
  for (uint8_t c : {72, 71, 72, 75, 71, 72}) FirstRoom().Docs.push_back(NewMessage(c));
  // Marks the presenter's upload as unfinished. On the exit the trailing 71 and 72 are dropped and
  // everything up to the last 75 stays, which takes the six entries down to four.
  User(0).PageUploaded = 0;
  ASSERT_TRUE(m[0]->Send(ExitRoom()));
  ASSERT_TRUE(m[0]->NextOf(125));
  ASSERT_EQ(FirstRoom().Docs.size(), 4u);
  EXPECT_EQ(FirstRoom().Docs.back()->Command, 75);
  EXPECT_TRUE(s.LogHas("Last Doc :4"));
}

TEST(Rooms, FailedMakeStillBroadcastsAndRoomsComeInNumberOrder) {
  LiveServer s("package", "connections=4\n");
  for (const char* id : {"user1", "user2", "user3"}) s.AddAccount(id, "secret1");
  auto a = s.LoggedIn("user1"), b = s.LoggedIn("user2"), c = s.LoggedIn("user3");
  ASSERT_TRUE(a->Send(MakeRoom("  a", 5, 0, 0, "")));
  EXPECT_EQ(a->NextOf(100)->U8(0), 1);
  ASSERT_TRUE(b->Send(MakeRoom("  b", 5, 0, 0, "")));
  EXPECT_EQ(b->NextOf(100)->U8(0), 2);
  // Throws away the room lists sent for the first two rooms; otherwise one of them could pass for
  // the 102 expected after the failed make.
  c->Drain(100);
  ASSERT_TRUE(c->Send(MakeRoom("  c", 5, 0, 0, "")));
  auto failed = c->NextOf(126);
  ASSERT_TRUE(failed) << "four connections make two rooms";
  EXPECT_EQ(failed->Body.size(), 2u);
  EXPECT_EQ(failed->U8(0), 1);
  EXPECT_TRUE(c->NextOf(102)) << "the room list goes out all the same";
  EXPECT_TRUE(s.LogHas("No Empty Room : "));
  ASSERT_TRUE(a->Send(ExitRoom()));
  ASSERT_TRUE(a->NextOf(125));
  // Room 1 is the only free room now, so it is handed out although it was put at the back.
  ASSERT_TRUE(c->Send(MakeRoom("  c", 5, 0, 0, "")));
  EXPECT_EQ(c->NextOf(100)->U8(0), 1) << "a closed room comes back last";
}

TEST(Rooms, RoomListLines) {
  LiveServer s;
  Room& room = *s.State().RoomAt(7);
  room.InUse = 1;
  room.Title = "  seven";
  // Empty cells are enough, as the list counts entries and not live users.
  for (int i = 0; i < 3; ++i) room.Members.push_back(std::make_shared<UserCell>());
  s.State().ActiveRooms.push_back(&room);
  s.core->Services().Rooms.UpdateRoomList();
  const auto& text = *s.core->Services().Rooms.RoomListText();
  // One character for the password mark, blank here, then the number and the member count, each
  // right-aligned in three places, then the title.
  EXPECT_EQ(std::string(text.begin(), text.end()), "   7/  3/  seven\r\n");
  room.Password = "x";
  s.core->Services().Rooms.UpdateRoomList();
  // The text is fetched again after the update, since the earlier reference belongs to the list
  // before it.
  EXPECT_EQ(s.core->Services().Rooms.RoomListText()->at(0), 'p');
}

}  // namespace
}  // namespace zul

namespace zul {
namespace {
using namespace zul::client;
using test::LiveServer;

TEST(RoomGuards, ASecondLoginOnOneConnectionIsRefused) {
  LiveServer s;
  s.AddAccount("first1", "secret1");
  s.AddAccount("second1", "secret1");
  auto c = s.LoggedIn("first1");
  // Counted after the first login, so an equal count later shows that the refused one kept no user
  // slot.
  const size_t free = s.State().FreeUsers.size();
  ASSERT_TRUE(c->Send(Login("second1", "secret1")));
  EXPECT_TRUE(c->NextOf(108));
  EXPECT_EQ(s.State().FreeUsers.size(), free);
  EXPECT_EQ(s.State().OnlineUsers.size(), 1u);
}

}  // namespace
}  // namespace zul
