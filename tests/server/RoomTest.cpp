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
  std::vector<std::unique_ptr<Connection>> m;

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
    for (auto& c : m) c->Drain(100);
  }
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
    ASSERT_TRUE(g->Send(EnterRoom(c.roomByte + 1, c.password)));
    auto f = g->NextOf(124);
    ASSERT_TRUE(f) << c.roomByte;
    EXPECT_EQ(f->U8(0), c.result) << c.roomByte << " " << c.password;
  }
  EXPECT_EQ(Follow(*s.State().LookupOnline("guest1"))->RoomNo, 0);
  // The capacity test counts entries, including one whose connection has gone.
  FirstRoom().Members.push_back(std::make_shared<UserCell>());
  ASSERT_TRUE(g->Send(EnterRoom(1, "pw")));
  EXPECT_EQ(g->NextOf(124)->U8(0), 1);
  EXPECT_TRUE(s.LogHas("The Room is Full"));
  FirstRoom().Members.pop_back();
  ASSERT_TRUE(g->Send(EnterRoom(1, "pw")));
  auto state = g->NextOf(101);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->U8(1 + 2), 3) << "the joiner's seat";
}

TEST_F(RoomTest, ChatReachesEveryoneEventsOnlyTheOthers) {
  Members(3);
  ASSERT_TRUE(m[0]->Send(Chat("hello")));
  for (auto& c : m) {
    auto f = c->NextOf(2);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Text(0), "hello");
  }
  ASSERT_TRUE(m[0]->Send(RoomEvent(57, 1234)));
  EXPECT_FALSE(Contains(CodesWithin(*m[0], 300), 57));
  for (int i : {1, 2}) {
    auto f = m[i]->NextOf(57);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->I32(0), 1234);
  }
  // A late joiner gets the recorded event as 73.
  s.AddAccount("late01", "secret1");
  auto late = s.LoggedIn("late01");
  ASSERT_TRUE(late->Send(EnterRoom(1, "")));
  auto header = late->NextOf(73);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Block(), (std::vector<uint8_t>{57, 0xD2, 0x04, 0, 0}));
}

TEST_F(RoomTest, VideoGoesByVideoWindowOrFloor) {
  Members(3);
  User(0).Seat = 12;
  ASSERT_TRUE(m[1]->Send(VideoBase(5)));
  ASSERT_TRUE(PumpUntil([&] { return User(1).VideoBase == 5; }));
  ASSERT_TRUE(m[0]->Send(Media(139, Bytes(100, 1))));
  EXPECT_TRUE(m[1]->NextOf(139)) << "seat 12 is in 5..14";
  EXPECT_FALSE(m[2]->NextOf(139, 300)) << "seat 12 is not in 1..10";
  ASSERT_TRUE(m[0]->Send(SetRole(1, 12)));
  ASSERT_TRUE(m[2]->NextOf(1));
  ASSERT_TRUE(m[0]->Send(Media(139, Bytes(100, 2))));
  auto f = m[2]->NextOf(139);
  ASSERT_TRUE(f) << "the floor holder reaches everyone";
  EXPECT_EQ(f->Block(), Bytes(100, 2));
}

TEST_F(RoomTest, MediaToNobodyAndToEveryone) {
  Members(1);
  ASSERT_TRUE(m[0]->Send(Media(137, Bytes(1000, 3))));
  ASSERT_TRUE(m[0]->Send(Chat("after")));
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
  EXPECT_EQ(FirstRoom().PageLists[3].size(), 1u) << "a second start empties the page first";

  s.AddAccount("late01", "secret1");
  auto late = s.LoggedIn("late01");
  ASSERT_TRUE(late->Send(EnterRoom(1, "")));
  ASSERT_TRUE(late->NextOf(101));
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

TEST_F(RoomTest, SettingsBelowTheMemberCountChangeNothing) {
  Members(3);
  ASSERT_TRUE(m[1]->Send(RoomSettings("  new", 2, "")));
  EXPECT_FALSE(m[1]->NextOf(150, 300));
  EXPECT_EQ(FirstRoom().Title, "  title");
  ASSERT_TRUE(m[1]->Send(RoomSettings("  new", 3, "")));
  EXPECT_EQ(m[1]->NextOf(150)->Text(0), "  new");
  EXPECT_EQ(FirstRoom().Capacity, 3);
}

TEST_F(RoomTest, HostLeavingHandsTheRolesToTheFirstRemainingMember) {
  Members(3);
  ASSERT_TRUE(m[0]->Send(ExitRoom()));
  EXPECT_TRUE(m[0]->NextOf(125));
  for (int i : {1, 2}) {
    auto f = m[i]->NextOf(103);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Body, (std::vector<uint8_t>{1, 2, 2, 2, 2})) << i;
  }
  EXPECT_EQ(FirstRoom().HostID, "member1");
  EXPECT_TRUE(s.LogContains("Exit Room execute : member0 "));
}

TEST_F(RoomTest, AFailedEnterStillTellsEveryoneOfTheRoomLeftForIt) {
  Members(2);
  ASSERT_TRUE(m[1]->Send(EnterRoom(5, "")));  // nobody made room 5
  EXPECT_EQ(m[1]->NextOf(124)->U8(0), 3);
  const std::vector<int> seen = CodesWithin(*m[0], 500);
  EXPECT_TRUE(Contains(seen, 103));
  EXPECT_TRUE(Contains(seen, 102)) << "the room list, now with one member";
  EXPECT_EQ(FirstRoom().Members.size(), 1u);
}

TEST_F(RoomTest, LastMemberLeavingClosesTheRoomWithoutANotice) {
  Members(1);
  ASSERT_TRUE(m[0]->Send(ExitRoom()));
  ASSERT_TRUE(m[0]->NextOf(125));
  EXPECT_EQ(FirstRoom().InUse, 0);
  EXPECT_EQ(s.State().FreeRooms.back(), &FirstRoom());
  EXPECT_TRUE(s.State().ActiveRooms.empty());
  EXPECT_TRUE(s.LogContains(" Close Room 1   title"));
}

TEST_F(RoomTest, PayingHostLeavingClosesAHostPayingRoom) {
  Members(3, "", 10, 1);
  ASSERT_TRUE(m[0]->Send(ExitRoom()));
  for (int i : {1, 2}) EXPECT_TRUE(m[i]->NextOf(184)) << i;
  EXPECT_EQ(s.State().FreeRooms.back(), &FirstRoom());
  EXPECT_TRUE(FirstRoom().Members.empty());
  ASSERT_TRUE(m[1]->Send(ExitRoom()));
  EXPECT_TRUE(m[1]->NextOf(125)) << "the members' own exits find the room closed";
}

TEST_F(RoomTest, PresentersUnfinishedUploadIsTrimmed) {
  Members(2);
  for (uint8_t c : {72, 71, 72, 75, 71, 72}) FirstRoom().Docs.push_back(NewMessage(c));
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
  ASSERT_TRUE(c->Send(MakeRoom("  c", 5, 0, 0, "")));
  EXPECT_EQ(c->NextOf(100)->U8(0), 1) << "a closed room comes back last";
}

TEST(Rooms, RoomListLines) {
  LiveServer s;
  Room& room = *s.State().RoomAt(7);
  room.InUse = 1;
  room.Title = "  seven";
  for (int i = 0; i < 3; ++i) room.Members.push_back(std::make_shared<UserCell>());
  s.State().ActiveRooms.push_back(&room);
  s.core->Services().Rooms.UpdateRoomList();
  const auto& text = *s.core->Services().Rooms.RoomListText();
  EXPECT_EQ(std::string(text.begin(), text.end()), "   7/  3/  seven\r\n");
  room.Password = "x";
  s.core->Services().Rooms.UpdateRoomList();
  EXPECT_EQ(s.core->Services().Rooms.RoomListText()->at(0), 'p');
}

}  // namespace
}  // namespace zul

namespace zul {
namespace {
using namespace zul::client;
using test::LiveServer;

// A host-paying room closed by its host while a guest was in it, then made again by another
// user under the same number; the guest still holds that number.
struct ClosedRoomMadeAgain : ::testing::Test {
  LiveServer s{"package", "connections=3\n"};  // three users, one room
  std::unique_ptr<Connection> host, guest, other;

  void SetUp() override {
    for (const char* id : {"host1", "guest1", "other1"}) s.AddAccount(id, "secret1");
    host = s.LoggedIn("host1");
    guest = s.LoggedIn("guest1");
    other = s.LoggedIn("other1");
    ASSERT_TRUE(host->Send(MakeRoom("  paid", 5, 0, 1, "")));
    ASSERT_TRUE(host->NextOf(100));
    ASSERT_TRUE(guest->Send(EnterRoom(1, "")));
    ASSERT_TRUE(guest->NextOf(101));
    ASSERT_TRUE(host->Send(ExitRoom()));
    ASSERT_TRUE(guest->NextOf(184));
    ASSERT_TRUE(other->Send(MakeRoom("  new", 5, 0, 0, "")));
    ASSERT_EQ(other->NextOf(100)->U8(0), 1);
  }
};

TEST_F(ClosedRoomMadeAgain, TheOldGuestCannotRelayIntoIt) {
  ASSERT_TRUE(guest->Send(Chat("intrusion")));
  ASSERT_TRUE(other->Send(Chat("own")));
  auto f = other->NextOf(2);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Text(0), "own");
}

TEST_F(ClosedRoomMadeAgain, TheOldGuestLeavesWithoutTouchingIt) {
  other->Drain(200);
  ASSERT_TRUE(guest->Send(ExitRoom()));
  ASSERT_TRUE(guest->NextOf(125));
  state::Room& room = *s.State().RoomAt(1);
  EXPECT_EQ(room.InUse, 1);
  ASSERT_EQ(room.Members.size(), 1u);
  EXPECT_EQ(Follow(room.Members[0])->UserID, "other1");
  EXPECT_FALSE(test::Contains(test::CodesWithin(*other, 300), 103)) << "nobody left other's room";
}

TEST(RoomGuards, ASecondLoginOnOneConnectionIsRefused) {
  LiveServer s;
  s.AddAccount("first1", "secret1");
  s.AddAccount("second1", "secret1");
  auto c = s.LoggedIn("first1");
  const size_t free = s.State().FreeUsers.size();
  ASSERT_TRUE(c->Send(Login("second1", "secret1")));
  EXPECT_TRUE(c->NextOf(108));
  EXPECT_EQ(s.State().FreeUsers.size(), free);
  EXPECT_EQ(s.State().OnlineUsers.size(), 1u);
}

// Pages belong to the room's occupants: once it closes and is made again, a joiner sees none
// of the last occupants' frames. One room only, so it is the same one.
TEST(RoomReuse, ARoomMadeAgainStartsWithBlankPages) {
  LiveServer s("package", "connections=2\n");
  ASSERT_EQ(s.State().RoomCount(), 1);
  s.AddAccount("first01", "secret1");
  s.AddAccount("second1", "secret1");
  auto a = s.LoggedIn("first01");
  auto b = s.LoggedIn("second1");
  ASSERT_TRUE(a && b);
  auto both = [&](int enterer) {
    ASSERT_TRUE(a->Send(MakeRoom("  talk", 10, 0, 0, "")));
    ASSERT_TRUE(a->NextOf(100));
    ASSERT_TRUE(b->Send(EnterRoom(1, "")));
    ASSERT_TRUE(b->NextOf(101)) << enterer;
  };
  both(1);
  ASSERT_TRUE(a->Send(PageFrame(71, Bytes{0, 0, 0, 9, 1, 2, 3})));
  ASSERT_TRUE(b->NextOf(71));
  ASSERT_TRUE(a->Send(PageFrame(72, Bytes{5, 6, 7})));
  ASSERT_TRUE(b->NextOf(72));
  ASSERT_TRUE(a->Send(RoomEvent(57, 4)));
  ASSERT_TRUE(b->NextOf(57));
  for (auto* c : {a.get(), b.get()}) {
    ASSERT_TRUE(c->Send(ExitRoom()));
    ASSERT_TRUE(c->NextOf(125));
  }
  const Room& closed = *s.State().RoomAt(1);
  EXPECT_TRUE(closed.PageLists[0].empty()) << "a closed room keeps nothing for joiners";
  EXPECT_TRUE(closed.EventLog.empty());
  EXPECT_EQ(closed.PageStamps[0], 0u);
  both(2);
  EXPECT_TRUE(s.State().RoomAt(1)->PageLists[0].empty());
  EXPECT_FALSE(Contains(CodesWithin(*b, 300), 72)) << "no frame of the last occupants";
}

}  // namespace
}  // namespace zul
