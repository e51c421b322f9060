/*
 * Exercises the in-memory tables behind the server: pools of room and user records, the sorted
 * list of logged-in users, seats and video slots in a room, and the link from a user to a
 * reseller. Tests build a ServerState with small counts, or a bare Room, and call it directly
 * without sockets. Login plays the connection's part and moves a record from FreeUsers into
 * UserSlots and OnlineUsers. Lists and rooms hold a shared UserCell instead of the record, so
 * clearing the cell's User makes its holders read null through Follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/Tick.h"
#include "state/Outbox.h"
#include "state/ServerState.h"

namespace zul {
using namespace zul::state;
namespace {

// --- construction ----------------------------------------------------------------------

TEST(ServerState, StartUpTablesAndInitialValues) {
  // The clock must exist before the state, because user records take their CheckTick from it while
  // they are built.
  ManualTick clock(123456);
  ServerState s(3, 4);
  ASSERT_EQ(s.RoomCount(), 3);
  ASSERT_EQ(s.UserCount(), 4);

  ASSERT_EQ(s.FreeRooms.size(), 3u);
  // Room numbers start at 1 while FreeRooms is indexed from 0, so room n waits at position n - 1.
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(s.FreeRooms[n - 1], s.Rooms[n]);
    EXPECT_EQ(s.RoomAt(n)->RoomNo, n);
    EXPECT_EQ(s.RoomAt(n)->InUse, 0);
  }
  // RoomAt answers null outside 1 to RoomCount instead of indexing the table; 4 is the first
  // number past the three rooms built here.
  for (int n : {0, 4, 25, -1, 26}) EXPECT_EQ(s.RoomAt(n), nullptr) << n;
  // The table itself reaches past the rooms that were built, and the entry there is null.
  EXPECT_EQ(s.Rooms[4], nullptr);
  EXPECT_TRUE(s.ActiveRooms.empty());

  ASSERT_EQ(s.FreeUsers.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const OnlineUser* u = s.FreeUsers[i];
    // SlotIDs follow pool order from 1, so 0 is not a user's slot and the ID can index UserSlots
    // directly.
    EXPECT_EQ(u->SlotID, i + 1);
    EXPECT_EQ(u->VideoBase, 1);
    EXPECT_EQ(u->ClientType, 1);
    EXPECT_EQ(u->PageUploaded, 1);
    EXPECT_EQ(u->CheckTick, 123456u);
    EXPECT_EQ(u->Seat, 0);
    EXPECT_EQ(u->RoomNo, 0);
    EXPECT_EQ(u->Slot, nullptr);
  }
  for (OnlineUser* u : s.UserSlots) EXPECT_EQ(u, nullptr);
  EXPECT_TRUE(s.OnlineUsers.empty());
  EXPECT_TRUE(s.Resellers.empty());
  EXPECT_EQ(s.LobbyCount, 0);
}

// A record taken back from the pool: what its last holder left that a login must not inherit
// is cleared; what login fills itself, and the slot, stay for it to overwrite.
TEST(ServerState, ResetForLoginClearsWhatTheLastHolderLeft) {
  ManualTick clock(1000);
  ServerState s(1, 1);
  OnlineUser& u = *s.FreeUsers.front();
  u.ResellerID = "r1";
  u.Friends["bob"] = "Bobby";
  u.VideoBase = 7;
  u.RoomNo = 3;
  u.LobbyMediaOff = 1;
  u.SentBytes = u.ReadBytes = u.SentLastSecond = u.ReadLastSecond = 99;
  // One message goes into each of the three queues and the counters are set by hand, so the reset
  // has to empty the queues and zero both counters.
  for (MessageQueue* q : {&u.UrgentQueue, &u.SendQueue, &u.BulkQueue})
    q->push_back(protocol::NewMessage(1));
  u.QueuedCount = 3;
  u.QueuedBytes = 3000;
  u.UserID = "old";
  // Moving the clock tells a CheckTick renewed by the reset (5000) from the one set at
  // construction (1000).
  clock.Set(5000);

  u.ResetForLogin();
  EXPECT_TRUE(u.ResellerID.empty());
  EXPECT_TRUE(u.Friends.empty());
  EXPECT_EQ(u.VideoBase, 1);
  EXPECT_EQ(u.RoomNo, 0);
  EXPECT_EQ(u.LobbyMediaOff, 0);
  // Each counter was 99, so one that the reset missed would show up as a sum of 99.
  EXPECT_EQ(u.SentBytes + u.ReadBytes + u.SentLastSecond + u.ReadLastSecond, 0);
  EXPECT_EQ(QueuedMessages(u), 0u);
  EXPECT_EQ(u.QueuedCount, 0);
  EXPECT_EQ(u.QueuedBytes, 0);
  EXPECT_EQ(u.CheckTick, 5000u);
  EXPECT_EQ(u.SlotID, 1);
  EXPECT_EQ(u.UserID, "old");
}

TEST(ServerState, CountsAreCappedAtTableSizes) {
  // A request above the limits is cut down to them. The last room and the last user carry the
  // maximum as their number.
  ServerState big(1000, 1000);
  EXPECT_EQ(big.RoomCount(), MaxRooms);
  EXPECT_EQ(big.UserCount(), MaxUsers);
  EXPECT_EQ(big.RoomAt(MaxRooms)->RoomNo, MaxRooms);
  EXPECT_EQ(big.FreeUsers.back()->SlotID, MaxUsers);

  // A negative count is taken as zero and gives an empty state, where even room 1 is absent.
  ServerState none(-5, 0);
  EXPECT_EQ(none.RoomCount(), 0);
  EXPECT_EQ(none.UserCount(), 0);
  EXPECT_TRUE(none.FreeUsers.empty());
  EXPECT_EQ(none.RoomAt(1), nullptr);
}

// A login as the connection does it: first free record, into the indexes.
OnlineUser* Login(ServerState& s, const std::string& id) {
  if (s.FreeUsers.empty()) return nullptr;
  OnlineUser* u = s.FreeUsers.front();
  s.FreeUsers.pop_front();
  u->UserID = id;
  // Every login gets a new cell. References kept from an earlier login still point at the old
  // cell, so they cannot reach the record under its new user.
  u->Slot = std::make_shared<UserCell>();
  u->Slot->User = u;
  s.UserSlots[u->SlotID] = u;
  s.AddOnlineUser(id, u->Slot);
  return u;
}

TEST(ServerState, PoolRunsDryAfterUserCountLoginsAndNeverGrows) {
  ServerState s(25, 50);
  for (int i = 0; i < 50; ++i) ASSERT_NE(Login(s, "user" + std::to_string(i)), nullptr) << i;
  EXPECT_TRUE(s.FreeUsers.empty());
  // With the pool empty, Login returns null before it touches a table, so the counts below stay at
  // 50.
  EXPECT_EQ(Login(s, "one-too-many"), nullptr);
  EXPECT_EQ(s.UserCount(), 50);
  EXPECT_EQ(s.OnlineUsers.size(), 50u);
  for (int id = 1; id <= 50; ++id) EXPECT_EQ(s.UserSlots[id]->SlotID, id);
}

// --- online list -----------------------------------------------------------------------

TEST(ServerState, OnlineListStaysSortedWithoutRegardToCase) {
  ServerState s(1, 10);
  for (const char* id : {"mike", "Bob", "alice", "ZED", "carol", "Dave"}) Login(s, id);
  std::vector<std::string> keys;
  for (const auto& e : s.OnlineUsers) keys.push_back(e.first);
  // Plain byte order would put the capitals first, as Bob, Dave, ZED, alice, carol, mike.
  EXPECT_EQ(keys, (std::vector<std::string>{"alice", "Bob", "carol", "Dave", "mike", "ZED"}));
}

TEST(ServerState, LookupIgnoresCaseButWalkComparesExactly) {
  ServerState s(1, 10);
  OnlineUser* bob = Login(s, "Bob");
  Login(s, "alice");

  // LookupOnline returns a pointer to the stored reference, or null when no entry matches.
  // WalkOnline returns the user record itself.
  const UserRef* ref = s.LookupOnline("BOB");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(Follow(*ref), bob);
  EXPECT_EQ(s.WalkOnline("BOB"), nullptr);
  EXPECT_EQ(s.WalkOnline("bob"), nullptr);
  EXPECT_EQ(s.WalkOnline("Bob"), bob);
  EXPECT_EQ(s.LookupOnline("carol"), nullptr);
  EXPECT_EQ(s.WalkOnline("carol"), nullptr);
}

TEST(ServerState, NilEntriesAreSkippedByTheWalkAndReadNilOnLookup) {
  ServerState s(1, 10);
  OnlineUser* first = Login(s, "sam");
  // The connection lets go: every reference to its field now reads nil.
  first->Slot->User = nullptr;
  EXPECT_EQ(s.WalkOnline("sam"), nullptr);
  const UserRef* ref = s.LookupOnline("sam");
  // The entry is still in the list, so the lookup succeeds and only Follow yields null. A caller
  // has to check both results.
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(Follow(*ref), nullptr);

  // A later record with the same id behind the nil entry is found by the walk.
  OnlineUser* again = Login(s, "sam");
  EXPECT_EQ(s.WalkOnline("sam"), again);
}

TEST(ServerState, RemoveTakesTheExactSpellingAmongCaseTwins) {
  ServerState s(1, 10);
  OnlineUser* upper = Login(s, "Ann");
  OnlineUser* lower = Login(s, "ann");
  Login(s, "zoe");
  // Ann and ann are equal when case is ignored, so removing the first match would take out the
  // wrong user.
  s.RemoveOnlineUser("ann");
  ASSERT_EQ(s.OnlineUsers.size(), 2u);
  // With one twin left, either spelling leads to it.
  EXPECT_EQ(Follow(*s.LookupOnline("ANN")), upper);
  EXPECT_EQ(Follow(*s.LookupOnline("ann")), upper);
  (void)lower;
  s.RemoveOnlineUser("aNN");  // no exact spelling left: the case-insensitive match goes
  ASSERT_EQ(s.OnlineUsers.size(), 1u);
  EXPECT_EQ(s.OnlineUsers[0].first, "zoe");
  s.RemoveOnlineUser("nobody");
  EXPECT_EQ(s.OnlineUsers.size(), 1u);
}

// --- seats -----------------------------------------------------------------------------

TEST(Seats, TakeGivesLowestFreeSeatAndFailsWhenFull) {
  Room room;
  room.Capacity = 3;
  OnlineUser a, b, c, d;
  EXPECT_TRUE(ServerState::TakeSeat(a, room));
  EXPECT_TRUE(ServerState::TakeSeat(b, room));
  EXPECT_TRUE(ServerState::TakeSeat(c, room));
  EXPECT_EQ(a.Seat, 1);
  EXPECT_EQ(b.Seat, 2);
  EXPECT_EQ(c.Seat, 3);

  // A seat number that TakeSeat would not give out here, so any write on failure becomes visible.
  d.Seat = 77;
  EXPECT_FALSE(ServerState::TakeSeat(d, room));
  EXPECT_EQ(d.Seat, 77);  // unchanged on failure
  // Seat 4 is in the table but above the capacity of 3, so the failed attempt must not mark it.
  EXPECT_EQ(room.Seats[4], 0);

  ServerState::ReleaseSeat(b, room);
  EXPECT_TRUE(ServerState::TakeSeat(d, room));
  EXPECT_EQ(d.Seat, 2);  // the freed gap, not the next one up
}

TEST(Seats, TakeNeverReachesPastTheSeatTable) {
  Room room;
  room.Capacity = 255;  // above what callers allow
  // With every seat from 1 up taken, no free one can end the search early; it has to stop at the
  // end of the table, not at Capacity.
  std::fill(room.Seats.begin() + 1, room.Seats.end(), 1);
  OnlineUser u;
  EXPECT_FALSE(ServerState::TakeSeat(u, room));
  EXPECT_EQ(u.Seat, 0);

  Room zero;  // capacity 0: no seat at all
  EXPECT_FALSE(ServerState::TakeSeat(u, zero));
  EXPECT_EQ(zero.Seats[1], 0);
}

TEST(Seats, ReleaseFreesSeatAndClosesOnlyAnEmptyRoom) {
  struct Case {
    uint8_t seat;
    bool hasMember;
    uint8_t wantInUse;
  };
  // Seats 0, 201 and 255 free nothing between 1 and 200, yet the room still closes if it has no
  // members. With seat 5, {5, true, 1} frees the seat and leaves the room in use, while {5, false,
  // 0} frees it and clears InUse as well.
  const Case cases[] = {
      {5, true, 1}, {5, false, 0}, {0, false, 0}, {0, true, 1}, {201, true, 1}, {255, false, 0},
  };
  for (const auto& c : cases) {
    Room room;
    room.InUse = 1;
    room.Capacity = 200;
    std::fill(room.Seats.begin(), room.Seats.end(), 1);
    // A cell with no user set is enough to keep the room open: what counts is whether Members has
    // an entry, not whether its user is still connected.
    if (c.hasMember) room.Members.push_back(std::make_shared<UserCell>());
    OnlineUser u;
    u.Seat = c.seat;
    ServerState::ReleaseSeat(u, room);
    EXPECT_EQ(room.InUse, c.wantInUse) << int(c.seat);
    for (int i = 1; i <= 200; ++i)
      EXPECT_EQ(room.Seats[i], i == c.seat ? 0 : 1) << "seat " << int(c.seat) << " index " << i;
  }
}

TEST(Seats, ClearSeatsFreesOnlyTheTwoLowBlocks) {
  Room room;
  room.Capacity = 200;
  std::fill(room.Seats.begin() + 1, room.Seats.end(), 1);
  ServerState::ClearSeats(room);
  for (int i = 1; i <= 200; ++i) {
    // Seats 30 and 130 are the last ones freed in their blocks; 31 to 100 and 131 to 200 keep
    // their marks.
    const bool cleared = (i <= 30) || (i >= 101 && i <= 130);
    EXPECT_EQ(room.Seats[i], cleared ? 0 : 1) << i;
  }
}

TEST(Seats, ClearSeatsOnFortySeatRoomKeepsSeats31To40) {
  Room room;
  room.Capacity = 40;
  std::vector<OnlineUser> users(40);
  // Taking the lowest free seat forty times fills seats 1 to 40 without a gap.
  for (auto& u : users) ASSERT_TRUE(ServerState::TakeSeat(u, room));
  ServerState::ClearSeats(room);
  for (int i = 1; i <= 30; ++i) EXPECT_EQ(room.Seats[i], 0) << i;
  for (int i = 31; i <= 40; ++i) EXPECT_EQ(room.Seats[i], 1) << i;
  OnlineUser next;
  EXPECT_TRUE(ServerState::TakeSeat(next, room));
  EXPECT_EQ(next.Seat, 1);
}

// --- video slots -----------------------------------------------------------------------

TEST(VideoSlots, FindLooksAtSlotsOneToFourOnly) {
  // VideoSlots holds seat numbers, and FindVideoSlot returns the slot that holds the given seat.
  // Since slot 0 is never searched, a result of 0 can mean not found.
  Room room;
  room.VideoSlots[0] = 9;   // slot 0 is not a video slot
  room.VideoSlots[2] = 7;
  room.VideoSlots[4] = 12;
  room.VideoSlots[5] = 8;   // nor is slot 5
  EXPECT_EQ(ServerState::FindVideoSlot(room, 7), 2);
  EXPECT_EQ(ServerState::FindVideoSlot(room, 12), 4);
  EXPECT_EQ(ServerState::FindVideoSlot(room, 9), 0);
  EXPECT_EQ(ServerState::FindVideoSlot(room, 8), 0);
  room.VideoSlots[3] = 7;
  EXPECT_EQ(ServerState::FindVideoSlot(room, 7), 2);  // lowest slot wins
}

TEST(VideoSlots, CloseSeatOnlyInLargeVideoConference) {
  struct Case {
    uint8_t kind;
    uint8_t capacity;
    bool frees;
  };
  // A slot is freed only for kind 3 with a capacity above 10: {3, 11} frees it and {3, 10} does
  // not. Other kinds keep it even at capacity 50.
  const Case cases[] = {
      {3, 11, true}, {3, 200, true}, {3, 10, false}, {3, 2, false},
      {0, 50, false}, {1, 50, false}, {2, 50, false}, {4, 50, false},
  };
  for (const auto& c : cases) {
    Room room;
    room.Kind = c.kind;
    room.Capacity = c.capacity;
    room.VideoSlots = {};
    room.VideoSlots[1] = 4;
    room.VideoSlots[3] = 6;
    ServerState::CloseSeat(room, 6);
    EXPECT_EQ(room.VideoSlots[3], c.frees ? 0 : 6) << int(c.kind) << "/" << int(c.capacity);
    EXPECT_EQ(room.VideoSlots[1], 4);
    ServerState::CloseSeat(room, 99);  // a seat without a slot changes nothing
    EXPECT_EQ(room.VideoSlots[1], 4);
  }
}

// --- resellers -------------------------------------------------------------------------

TEST(Resellers, EmptyListLeavesUserWithoutReseller) {
  ServerState s(1, 2);
  OnlineUser* u = s.FreeUsers.front();
  Reseller stale;
  u->ResellerRecord = &stale;  // left over from an earlier login
  u->ResellerID = "shop1";
  // The user still names a reseller, but with no record to find, the old pointer has to be
  // replaced by null.
  s.JoinReseller(*u);
  EXPECT_EQ(u->ResellerRecord, nullptr);
}

TEST(Resellers, FoundRecordGetsTheUserAppended) {
  ServerState s(1, 3);
  Reseller shop;
  shop.Key = "Shop1";
  s.Resellers["Shop1"] = &shop;
  OnlineUser* a = s.FreeUsers[0];
  OnlineUser* b = s.FreeUsers[1];
  OnlineUser* c = s.FreeUsers[2];
  a->ResellerID = "Shop1";
  // The key is matched without regard to case, so SHOP1 joins the record stored as Shop1.
  b->ResellerID = "SHOP1";
  c->ResellerID = "shop2";
  s.JoinReseller(*a);
  s.JoinReseller(*b);
  s.JoinReseller(*c);
  EXPECT_EQ(a->ResellerRecord, &shop);
  EXPECT_EQ(b->ResellerRecord, &shop);
  EXPECT_EQ(c->ResellerRecord, nullptr);
  // Users are appended in the order they joined, and the user whose reseller was not found is not
  // among them.
  EXPECT_EQ(shop.Users, (std::vector<OnlineUser*>{a, b}));
}

// --- member references -----------------------------------------------------------------

TEST(Members, EndedConnectionReadsNilButStillCounts) {
  ServerState s(1, 3);
  Room* room = s.RoomAt(1);
  OnlineUser* a = Login(s, "a");
  OnlineUser* b = Login(s, "b");
  // The room shares the cells, not the records, so it notices a logout without being told.
  room->Members = {a->Slot, b->Slot};

  // b's connection ends and returns its record to the pool.
  UserRef heldByConnection = b->Slot;
  // The cell is cleared before the record goes back to the pool. Otherwise the room would still
  // reach the record through it, even after the next login had taken it.
  heldByConnection->User = nullptr;
  // This drops only the record's own reference; the copy in Members keeps the cell alive.
  b->Slot.reset();
  s.FreeUsers.push_back(b);

  EXPECT_EQ(room->Members.size(), 2u);
  int live = 0;
  for (const auto& m : room->Members)
    if (OnlineUser* u = Follow(m)) {
      ++live;
      EXPECT_EQ(u, a);
    }
  EXPECT_EQ(live, 1);
  // A reference without a cell reads null too, so Follow needs no check beforehand.
  EXPECT_EQ(Follow(UserRef{}), nullptr);
}

}  // namespace
}  // namespace zul
