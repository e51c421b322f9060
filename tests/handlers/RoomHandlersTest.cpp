// Room rules through the handlers, with fake sessions: who gets a chat, an event, a media
// frame, a settings change or a member's leaving, and what a room made again keeps.
#include <gtest/gtest.h>

#include "HandlerRig.h"
#include "state/OnlineUser.h"
#include "state/Room.h"
#include "state/ServerState.h"

namespace zul::test {
namespace {
using namespace zul::client;
using protocol::CommandName;
using protocol::FindCommand;

// Logged-in members of room 1, made by the first of them; what their entering sent is taken.
struct RoomRules : ::testing::Test {
  // Declared before the sessions so it is destroyed after them: a session holds a reference to the
  // core, and its user leaves the server as it ends.
  HandlerRig rig;
  std::vector<std::unique_ptr<FakeSession>> m;

  // Session 0 makes the room, so `n` must be at least 1; the others enter in index order, which
  // gives m[1] seat 2. A failed ASSERT returns from this helper only, and the calling test goes
  // on.
  void Members(int n, uint8_t capacity = 10, uint8_t hostPays = 0) {
    for (int i = 0; i < n; ++i) m.push_back(rig.LoggedIn("member" + std::to_string(i)));
    ASSERT_TRUE(m[0]->Send(MakeRoom("  title", capacity, 0, hostPays, "")));
    const ReceivedList made = m[0]->Take();
    ASSERT_TRUE(made.Has(100)) << made;
    for (int i = 1; i < n; ++i) {
      ASSERT_TRUE(m[i]->Send(EnterRoom(1, "")));
      ASSERT_TRUE(m[i]->Take().Has(101)) << i;
    }
    // Emptied last, because the earlier members may hold notices of those who came after them;
    // tests that compare exact code lists need empty queues to start from.
    TakeAll();
  }
  void TakeAll() {
    for (auto& s : m) s->Take();
  }
  // The server's live room, not a copy, so each call shows the state after the last Send. Room 1
  // must exist.
  state::Room& FirstRoom() { return *rig.State().RoomAt(1); }
};

TEST_F(RoomRules, ChatReachesEveryoneEventsOnlyTheOthers) {
  Members(3);
  ASSERT_TRUE(m[0]->Send(Chat("hello")));
  for (auto& s : m) {
    const ReceivedList got = s->Take();
    ASSERT_EQ(got.Codes(), std::vector<int>{2}) << got;
    EXPECT_EQ(got.Items[0].Frame.Text(0), "hello");
  }
  // Chat went back to its sender too; an event must not, so m[0] is checked for nothing at all.
  ASSERT_TRUE(m[0]->Send(RoomEvent(57, 1234)));
  const ReceivedList own = m[0]->Take();
  EXPECT_TRUE(own.Empty()) << "the sender's own event: " << own;
  for (int i : {1, 2}) {
    const ReceivedList got = m[i]->Take();
    ASSERT_EQ(got.Codes(), std::vector<int>{57}) << got;
    EXPECT_EQ(got.Items[0].Frame.I32(0), 1234);
  }
  // A late joiner gets the recorded event as 73.
  auto late = rig.LoggedIn("late01");
  ASSERT_TRUE(late->Send(EnterRoom(1, "")));
  const ReceivedList joined = late->Take();
  const Received* header = joined.Find(73);
  ASSERT_TRUE(header) << joined;
  // The block is the event's code and then its value as four bytes, lowest first: 1234 is 0x04D2,
  // hence D2 04 00 00.
  EXPECT_EQ(header->Frame.Block(), (std::vector<uint8_t>{57, 0xD2, 0x04, 0, 0}));
}

TEST_F(RoomRules, VideoGoesByVideoWindowOrFloor) {
  Members(3);
  // Set directly, as three members entering a new room do not get as far as seat 12. It lies
  // inside the window m[1] asks for and outside the one m[2] has without asking.
  m[0]->User().Seat = 12;
  ASSERT_TRUE(m[1]->Send(VideoBase(5)));
  EXPECT_EQ(m[1]->User().VideoBase, 5);
  ASSERT_TRUE(m[0]->Send(Media(139, Bytes(100, 1))));
  EXPECT_TRUE(m[1]->Take().Has(139)) << "seat 12 is in 5..14";
  const ReceivedList outside = m[2]->Take();
  EXPECT_TRUE(outside.Empty()) << "seat 12 is not in 1..10: " << outside;
  // Hands the floor to seat 12. m[2] keeps its window, so a frame that reaches it now can only
  // come by way of the floor.
  ASSERT_TRUE(m[0]->Send(SetRole(1, 12)));
  ASSERT_TRUE(m[2]->Take().Has(1));
  // Filled with 2 where the first frame had 1, so the comparison below shows that m[2] got this
  // frame and not the earlier one.
  ASSERT_TRUE(m[0]->Send(Media(139, Bytes(100, 2))));
  const ReceivedList got = m[2]->Take();
  ASSERT_TRUE(got.Has(139)) << "the floor holder reaches everyone: " << got;
  EXPECT_EQ(got.Find(139)->Frame.Block(), Bytes(100, 2));
}

// Tries both sides of the limit with three members: capacity 2 is refused as a whole, the title
// included, while 3, exactly the member count, is accepted. The sender is m[1], who did not make
// the room.
TEST_F(RoomRules, SettingsBelowTheMemberCountChangeNothing) {
  Members(3);
  ASSERT_TRUE(m[1]->Send(RoomSettings("  new", 2, "")));
  const ReceivedList refused = m[1]->Take();
  EXPECT_FALSE(refused.Has(150)) << refused;
  EXPECT_EQ(FirstRoom().Title, "  title");
  ASSERT_TRUE(m[1]->Send(RoomSettings("  new", 3, "")));
  const ReceivedList set = m[1]->Take();
  ASSERT_TRUE(set.Has(150)) << set;
  EXPECT_EQ(set.Find(150)->How, Way::Direct);
  EXPECT_EQ(set.Find(150)->Frame.Text(0), "  new");
  EXPECT_EQ(FirstRoom().Capacity, 3);
}

// The old room is left before the new one is tried, so a refused enter does not put the member
// back: m[0] sees the leaving and room 1 is down to one member.
TEST_F(RoomRules, AFailedEnterStillTellsEveryoneOfTheRoomLeftForIt) {
  Members(2);
  ASSERT_TRUE(m[1]->Send(EnterRoom(5, "")));  // nobody made room 5
  const ReceivedList failed = m[1]->Take();
  ASSERT_TRUE(failed.Has(124)) << failed;
  EXPECT_EQ(failed.Find(124)->Frame.U8(0), 3);
  const ReceivedList seen = m[0]->Take();
  EXPECT_TRUE(seen.Has(103)) << seen;
  EXPECT_TRUE(seen.Has(102)) << "the room list, now with one member: " << seen;
  EXPECT_EQ(FirstRoom().Members.size(), 1u);
}

// Every way out of a room: the member who stays is told who left, and every client on line,
// in the room or not, gets the room list that shows one member left.
struct LeaveWay {
  // Also becomes the test's name through the generator below, so it may hold only letters and
  // digits.
  const char* Name;
  // Takes session 1 out of room 1; may end the session.
  void (*Leave)(std::unique_ptr<FakeSession>& leaver);
};

// GoogleTest finds this by argument-dependent look-up and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const LeaveWay& w, std::ostream* os) { *os << w.Name; }

// Takes WithParamInterface rather than TestWithParam, since RoomRules already derives from Test
// and a second Test base would clash.
struct LeavingWays : RoomRules, ::testing::WithParamInterface<LeaveWay> {};

// The text of the newest 102, as several lists may have queued up. With no 102 at all it is empty,
// so a search for a row in it fails.
std::string LastRoomList(const ReceivedList& got) {
  std::string text;
  for (const Received& r : got.Items)
    if (r.Frame.Code == 102) {
      const Bytes block = r.Frame.Block();
      text.assign(block.begin(), block.end());
    }
  return text;
}

TEST_P(LeavingWays, TheOthersAreToldAndEveryoneGetsTheNewRoomList) {
  auto onlooker = rig.LoggedIn("onlooker");
  Members(2);
  onlooker->Take();
  // m[1] may be null after this (ConnectionEnds resets it), so TakeAll must not be called from
  // here on; only m[0] and the onlooker are read.
  GetParam().Leave(m[1]);
  const ReceivedList stayed = m[0]->Take();
  const Received* left = stayed.Find(103);
  ASSERT_TRUE(left) << stayed;
  EXPECT_EQ(left->Frame.U8(0), 2) << "the leaver's seat: " << stayed;
  // The row reads room 1, one member, title. It is searched for rather than compared with the
  // whole list, because a leaver who makes another room can add a row.
  EXPECT_NE(LastRoomList(stayed).find("   1/  1/  title\r\n"), std::string::npos) << stayed;
  const ReceivedList seen = onlooker->Take();
  EXPECT_FALSE(seen.Has(103)) << seen;
  EXPECT_NE(LastRoomList(seen).find("   1/  1/  title\r\n"), std::string::npos) << seen;
  ASSERT_EQ(FirstRoom().Members.size(), 1u);
  // Seats is indexed by seat number, and 0 marks a free one.
  EXPECT_EQ(FirstRoom().Seats[2], 0) << "the leaver's seat is free again";
  EXPECT_EQ(FirstRoom().HostSeat, 1);
}

// Logoff's result is not asserted, because Send returns false once the session has ended.
// ConnectionEnds destroys the session, whose destructor acts as a closed connection does.
INSTANTIATE_TEST_SUITE_P(
    Ways, LeavingWays,
    ::testing::Values(
        LeaveWay{"ExitRoom", [](auto& s) { ASSERT_TRUE(s->Send(ExitRoom())); }},
        LeaveWay{"MakesAnotherRoom",
                 [](auto& s) { ASSERT_TRUE(s->Send(MakeRoom("  other", 5, 0, 0, ""))); }},
        LeaveWay{"EntersARoomNobodyMade", [](auto& s) { ASSERT_TRUE(s->Send(EnterRoom(5, ""))); }},
        LeaveWay{"Logoff", [](auto& s) { s->Send(Logoff()); }},
        LeaveWay{"ConnectionEnds", [](auto& s) { s.reset(); }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RoomRules, ANonMemberRelaysNothingAndIsNotCutOff) {
  Members(2);
  auto outsider = rig.LoggedIn("outsider");
  // The outsider logged in after Members had emptied the queues, and every relay below is judged
  // by their staying empty.
  TakeAll();  // its login notices
  for (const Bytes& relay : {Chat("in?"), RoomEvent(57, 1), Signal(1, 2, 3), VideoSlot(1, 2)}) {
    ASSERT_TRUE(outsider->Send(relay)) << "the connection stays";
    for (auto& s : m) {
      const ReceivedList got = s->Take();
      EXPECT_TRUE(got.Empty()) << int(relay[0]) << " from outside the room: " << got;
    }
  }
}

// The answer queue each relay is given in the registry is the one its receivers find it on.
struct RelayCase {
  // A whole encoded command; its first byte is the code the test looks for at the receiver.
  Bytes bytes;
  // Written out by hand, apart from the registry, so a wrong registry entry cannot confirm itself.
  Way expected;
};

class RelayQueues : public RoomRules, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayQueues, ARelayLandsOnItsRegistryQueue) {
  Members(2);
  const RelayCase& c = GetParam();
  const uint8_t code = c.bytes[0];
  ASSERT_TRUE(m[0]->Send(c.bytes));
  const ReceivedList got = m[1]->Take();
  const Received* relayed = got.Find(code);
  ASSERT_TRUE(relayed) << CommandName(code) << ": " << got;
  EXPECT_EQ(relayed->How, c.expected) << CommandName(code) << ": " << got;
  const protocol::Answer declared = FindCommand(code)->Reply;
  // Any answer other than Urgent or Bulk counts as the send queue.
  const Way fromRegistry = declared == protocol::Answer::Urgent ? Way::Urgent
                           : declared == protocol::Answer::Bulk ? Way::Bulk
                                                                : Way::Send;
  EXPECT_EQ(relayed->How, fromRegistry) << CommandName(code);
}

// Covers the three queues: 137 is urgent, 71 is bulk, and the other four use send.
INSTANTIATE_TEST_SUITE_P(
    Relays, RelayQueues,
    ::testing::Values(RelayCase{Chat("hi"), Way::Send}, RelayCase{RoomEvent(57, 9), Way::Send},
                      RelayCase{PageFrame(71, Bytes{0, 0, 0, 9, 1}), Way::Bulk},
                      RelayCase{Media(137, Bytes(10, 1)), Way::Urgent},
                      RelayCase{Block(1, Bytes(10, 2)), Way::Send},
                      RelayCase{SetRole(104, 2), Way::Send}));

// A host-paying room closed under its guest, then made again by somebody else.
struct ClosedRoomMadeAgain : ::testing::Test {
  HandlerRig rig{"package", "connections=3\n"};
  std::unique_ptr<FakeSession> host, guest, other;

  // A fatal failure in here makes GoogleTest skip the test body, so the tests can rely on the room
  // having been closed and made again.
  void SetUp() override {
    host = rig.LoggedIn("host1");
    guest = rig.LoggedIn("guest1");
    other = rig.LoggedIn("other1");
    ASSERT_TRUE(host->Send(MakeRoom("  paid", 5, 0, 1, "")));
    ASSERT_TRUE(guest->Send(EnterRoom(1, "")));
    // The host pays for this room, so its leaving closes it for the guest as well, who is told by
    // 184 without having asked to leave.
    ASSERT_TRUE(host->Send(ExitRoom()));
    ASSERT_TRUE(guest->Take().Has(184));
    ASSERT_TRUE(other->Send(MakeRoom("  new", 5, 0, 0, "")));
    const ReceivedList made = other->Take();
    ASSERT_TRUE(made.Has(100)) << made;
    // The same number the guest was in; with another one these tests would prove nothing about a
    // reused room.
    ASSERT_EQ(made.Find(100)->Frame.U8(0), 1);
    host->Take();
  }
};

TEST_F(ClosedRoomMadeAgain, TheOldGuestCannotRelayIntoIt) {
  ASSERT_TRUE(guest->Send(Chat("intrusion")));
  const ReceivedList got = other->Take();
  EXPECT_FALSE(got.Has(2)) << got;
  EXPECT_FALSE(guest->Ended());
}

TEST_F(ClosedRoomMadeAgain, TheOldGuestLeavesWithoutTouchingIt) {
  guest->Take();
  ASSERT_TRUE(guest->Send(ExitRoom()));
  // The guest still gets the normal answer to leaving, although its old room now belongs to
  // somebody else.
  EXPECT_TRUE(guest->Take().Has(125));
  state::Room& room = *rig.State().RoomAt(1);
  EXPECT_EQ(room.InUse, 1);
  ASSERT_EQ(room.Members.size(), 1u);
  // Checked by id, since a count of one would also hold if the wrong member had been removed.
  EXPECT_EQ(state::Follow(room.Members[0])->UserID, "other1");
  const ReceivedList seen = other->Take();
  EXPECT_FALSE(seen.Has(103)) << "nobody left other's room: " << seen;
}

// Pages belong to the room's occupants: once it closes and is made again, a joiner sees none
// of the last occupants' frames. One room only, so it is the same one.
TEST(RoomReuse, ARoomMadeAgainStartsWithBlankPages) {
  HandlerRig rig("package", "connections=2\n");
  // Guards the setup: if the setting gave more rooms, the second making might land in a different
  // one and pass without testing reuse.
  ASSERT_EQ(rig.State().RoomCount(), 1);
  auto a = rig.LoggedIn("first01");
  auto b = rig.LoggedIn("second1");
  auto both = [&] {
    ASSERT_TRUE(a->Send(MakeRoom("  talk", 10, 0, 0, "")));
    ASSERT_TRUE(b->Send(EnterRoom(1, "")));
    ASSERT_TRUE(b->Take().Has(101));
  };
  both();
  ASSERT_TRUE(a->Send(PageFrame(71, Bytes{0, 0, 0, 9, 1, 2, 3})));
  ASSERT_TRUE(a->Send(PageFrame(72, Bytes{5, 6, 7})));
  ASSERT_TRUE(a->Send(RoomEvent(57, 4)));
  // The event was sent last yet comes first, because Take lists queue by queue.
  EXPECT_EQ(b->Take().Codes(), (std::vector<int>{57, 71, 72})) << "send before bulk";
  // Both have to leave, so that the room is empty and closes before it is inspected.
  for (auto* s : {a.get(), b.get()}) {
    ASSERT_TRUE(s->Send(ExitRoom()));
    ASSERT_TRUE(s->Take().Has(125));
  }
  const state::Room& closed = *rig.State().RoomAt(1);
  EXPECT_TRUE(closed.PageLists[0].empty()) << "a closed room keeps nothing for joiners";
  EXPECT_TRUE(closed.EventLog.empty());
  EXPECT_EQ(closed.PageStamps[0], 0u);
  both();
  EXPECT_TRUE(rig.State().RoomAt(1)->PageLists[0].empty());
  const ReceivedList joined = b->Take();
  EXPECT_FALSE(joined.Has(72)) << "no frame of the last occupants: " << joined;
}

}  // namespace
}  // namespace zul::test
