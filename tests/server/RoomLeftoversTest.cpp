// What a room, a leaver or a joiner must not carry over: a closed room's guest charging the
// room made again, a joiner sent the current page twice, a room made again showing the last
// occupants' video slots, and guests left uninformed when their host can no longer pay.
#include <gtest/gtest.h>

#include <algorithm>

#include "LiveServer.h"
#include "common/Tick.h"
#include "server/Services.h"

namespace zul {
namespace {
using namespace zul::client;
using test::CodesWithin;
using test::Contains;
using test::LiveServer;
using test::PumpUntil;

Money Stored(LiveServer& s, const std::string& id) {
  Money coin = -1;
  s.core->Accounts().Wait([&](AccountStores& a) { a.Chosen().ReadCoin(id, coin); });
  return coin;
}

// The paying host leaves a host-paying room with a guest in it; the guest's seat becomes the
// host seat, and the guest answers the close (184) only later, maybe once the room has been
// made again for somebody else.
class ClosedRoomGuest : public ::testing::TestWithParam<bool> {
 protected:
  ManualTick tick{4000000};
  LiveServer s{"service"};
};

TEST_P(ClosedRoomGuest, PaysNothingAndChargesNobody) {
  const bool madeAgain = GetParam();
  s.core->Services().Billing.SetPrices(1, 0, 0, 0);
  auto host = s.TableAccount("host001");
  auto guest = s.TableAccount("guest01");
  auto other = s.TableAccount("other01");
  ASSERT_TRUE(host->Send(MakeRoom("  paid", 5, 0, 1, "")));
  ASSERT_EQ(host->NextOf(100)->U8(0), 1);
  ASSERT_TRUE(guest->Send(EnterRoom(1, "")));
  ASSERT_TRUE(guest->NextOf(101));
  tick.Advance(30000);
  ASSERT_TRUE(host->Send(ExitRoom()));
  EXPECT_EQ(host->NextOf(125)->I64(0), 19 * OneCoin) << "one started minute";
  ASSERT_TRUE(guest->NextOf(184));
  if (madeAgain) {
    // The closed room next in line, as once every other room has been used.
    auto& free = s.State().FreeRooms;
    Room* closed = s.State().RoomAt(1);
    free.erase(std::find(free.begin(), free.end(), closed));
    free.push_front(closed);
    ASSERT_TRUE(other->Send(MakeRoom("  own", 5, 0, 0, "")));
    ASSERT_EQ(other->NextOf(100)->U8(0), 1);
  }
  tick.Advance(150000);
  ASSERT_TRUE(guest->Send(ExitRoom()));
  EXPECT_EQ(guest->NextOf(125)->I64(0), 20 * OneCoin) << "a guest of a paying host pays nothing";
  EXPECT_EQ(Stored(s, "guest01"), 20 * OneCoin);
  EXPECT_EQ(Stored(s, "host001"), 19 * OneCoin) << "the host paid once, when it left";
  EXPECT_EQ(Stored(s, "other01"), 20 * OneCoin);
  EXPECT_EQ(s.State().RoomAt(1)->GuestMs, 0u);
  EXPECT_TRUE(s.LogHas("Charge : 0 :20"));
}

INSTANTIATE_TEST_SUITE_P(Rooms, ClosedRoomGuest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "MadeAgain" : "LeftClosed"; });

// A joiner is sent the page on show as it enters; switching away and back sends it nothing
// more, as for every member who already has the page.
TEST(CurrentPage, AJoinerIsSentThePageOnShowOnce) {
  LiveServer s;
  for (const char* id : {"first01", "late001"}) s.AddAccount(id, "secret1");
  auto first = s.LoggedIn("first01");
  auto late = s.LoggedIn("late001");
  ASSERT_TRUE(first->Send(MakeRoom("  talk", 10, 0, 0, "")));
  ASSERT_TRUE(first->NextOf(100));
  ASSERT_TRUE(first->Send(PageFrame(71, Bytes{0, 0, 0, 9, 1, 2, 3})));
  ASSERT_TRUE(first->NextOf(144));
  ASSERT_TRUE(late->Send(EnterRoom(1, "")));
  ASSERT_TRUE(late->NextOf(101));
  ASSERT_TRUE(first->Send(RoomEvent(65, 1)));
  ASSERT_TRUE(first->Send(RoomEvent(65, 0)));
  const std::vector<int> codes = CodesWithin(*late, 400);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 71), 1) << "the page on show, at the enter only";
  EXPECT_TRUE(Contains(codes, 65));
}

// One room only, so it is the same one when made again. A video chat: no seat's slot is
// closed as its member leaves.
TEST(VideoSlots, ARoomMadeAgainShowsNoneOfTheLastOccupants) {
  LiveServer s("package", "connections=2\n");
  for (const char* id : {"first01", "second1"}) s.AddAccount(id, "secret1");
  auto a = s.LoggedIn("first01");
  auto b = s.LoggedIn("second1");
  ASSERT_TRUE(a->Send(MakeRoom("  video", 5, 2, 0, "")));
  ASSERT_TRUE(a->NextOf(100));
  ASSERT_TRUE(a->Send(VideoSlot(1, 1)));
  ASSERT_TRUE(a->NextOf(VideoSlot(1, 1)[0]));
  ASSERT_TRUE(a->Send(ExitRoom()));
  ASSERT_TRUE(a->NextOf(125));
  ASSERT_TRUE(a->Send(MakeRoom("  video", 5, 2, 0, "")));
  ASSERT_TRUE(a->NextOf(100));
  ASSERT_TRUE(b->Send(EnterRoom(1, "")));
  auto state = b->NextOf(101);
  ASSERT_TRUE(state);
  // Kind, the payload's length, then seat, host, presenter and floor seats, capacity, kind.
  ASSERT_GE(state->Body.size(), 13u);
  for (size_t slot = 0; slot < 4; ++slot) EXPECT_EQ(state->U8(9 + slot), 0) << "slot " << slot + 1;
}

// The host of a host-paying room cannot pay any more: its guests are taken out of the room
// first, and each is told that the room ended for it.
TEST(HostCannotPay, EveryGuestIsToldTheRoomEnded) {
  ManualTick tick{5000000};
  LiveServer s("service");
  s.core->Services().Billing.SetPrices(1, 0, 0, 0);
  auto host = s.TableAccount("host001");
  auto guest = s.TableAccount("guest01");
  auto second = s.TableAccount("guest02");
  ASSERT_TRUE(host->Send(MakeRoom("  paid", 5, 0, 1, "")));
  ASSERT_TRUE(host->NextOf(100));
  for (auto* g : {guest.get(), second.get()}) {
    ASSERT_TRUE(g->Send(EnterRoom(1, "")));
    ASSERT_TRUE(g->NextOf(101));
  }
  // Twenty coins pay for 20 started minutes of the three of them: 7 minutes each is too long.
  // Each member's time is as of its own last check, so they all check once first.
  tick.Advance(7 * 60000);
  PumpUntil([] { return false; }, 600);
  tick.Advance(5001);
  ASSERT_TRUE(host->NextOf(125, 3000));
  for (auto* g : {guest.get(), second.get()}) EXPECT_TRUE(Contains(CodesWithin(*g, 400), 184));
  EXPECT_EQ(Follow(*s.State().LookupOnline("guest01"))->RoomNo, 0);
  EXPECT_EQ(s.State().RoomAt(1)->InUse, 0);
}

}  // namespace
}  // namespace zul
