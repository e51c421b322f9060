#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "state/ForMembers.h"
#include "state/OnlineUser.h"
#include "state/Room.h"

namespace zul {
using namespace zul::state;
namespace {

// A login as the connection does it: a fresh cell holding the record.
void LogIn(OnlineUser& u) {
  u.Slot = std::make_shared<UserCell>();
  u.Slot->User = &u;
}

// What happened to one user record and to the room whose number it holds.
struct MembershipCase {
  const char* Name;
  std::function<void(Room&, OnlineUser&)> Arrange;
  bool Member;
};

void PrintTo(const MembershipCase& c, std::ostream* os) { *os << c.Name; }

class MembershipTest : public ::testing::TestWithParam<MembershipCase> {};

TEST_P(MembershipTest, OnlyALiveConnectionListedInTheRoomIsAMember) {
  Room room;
  OnlineUser user;
  LogIn(user);
  user.RoomNo = 1;
  GetParam().Arrange(room, user);
  EXPECT_EQ(IsMember(room, user), GetParam().Member);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MembershipTest,
    ::testing::Values(
        MembershipCase{"Listed", [](Room& r, OnlineUser& u) { r.Members.push_back(u.Slot); }, true},
        MembershipCase{"ListedBehindOthers",
                       [](Room& r, OnlineUser& u) {
                         r.Members.push_back(std::make_shared<UserCell>());
                         r.Members.push_back(u.Slot);
                       },
                       true},
        // The room closed under the user and was made again for others: the number stays.
        MembershipCase{"NumberOfARoomMadeAgain",
                       [](Room& r, OnlineUser&) { r.Members.push_back(std::make_shared<UserCell>()); },
                       false},
        // The connection let go of the record while its cell was still listed.
        MembershipCase{"ConnectionGone",
                       [](Room& r, OnlineUser& u) {
                         r.Members.push_back(u.Slot);
                         u.Slot->User = nullptr;
                       },
                       false},
        // The record went back to the pool and a new login took it: the old cell is listed.
        MembershipCase{"RecordTakenByANewLogin",
                       [](Room& r, OnlineUser& u) {
                         r.Members.push_back(u.Slot);
                         u.Slot->User = nullptr;
                         LogIn(u);
                       },
                       false},
        MembershipCase{"NewLoginListed",
                       [](Room& r, OnlineUser& u) {
                         u.Slot->User = nullptr;
                         LogIn(u);
                         r.Members.push_back(u.Slot);
                       },
                       true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Membership, ARoomNumberIsNotMembership) {
  Room room;
  OnlineUser user;
  LogIn(user);
  EXPECT_FALSE(user.HasRoomNumber());
  user.RoomNo = 3;
  // Still holding the number of a room that closed under it: out of the lobby, no member.
  EXPECT_TRUE(user.HasRoomNumber());
  EXPECT_FALSE(IsMember(room, user));
  room.Members.push_back(user.Slot);
  EXPECT_TRUE(IsMember(room, user));
  user.RoomNo = 0;
  EXPECT_FALSE(user.HasRoomNumber());
}

}  // namespace
}  // namespace zul
