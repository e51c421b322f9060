// The registry read from the command list: which codes a client may send, which of them
// before a login, and which only from inside a room.
#include <gtest/gtest.h>

#include <set>

#include "protocol/Codes.h"
#include "protocol/Commands.h"

namespace zul::protocol {
namespace {

// Asks for all 256 byte values and keeps the known codes that `pick` accepts. The counter is an
// int because a uint8_t would wrap from 255 to 0 and never end the loop. `pick` is a plain
// function pointer, so the lambdas passed in cannot capture.
std::set<int> CodesWhere(bool (*pick)(const CommandInfo&)) {
  std::set<int> codes;
  for (int c = 0; c < 256; ++c)
    if (const CommandInfo* info = FindCommand(uint8_t(c)); info && pick(*info)) codes.insert(c);
  return codes;
}

// Both ends are included: Range(137, 139) gives three codes.
std::set<int> Range(int first, int last) {
  std::set<int> codes;
  for (int c = first; c <= last; ++c) codes.insert(c);
  return codes;
}

TEST(CommandRegistry, KnowsExactlyTheClientCommands) {
  // Compared for equality together with the two ranges added below, so a command added to or taken
  // from the registry fails here until this list follows.
  std::set<int> expected = {1,   2,   100, 101, 102, 103, 104, 105, 109, 112, 118, 128, 132,
                            140, 141, 142, 143, 146, 147, 148, 150, 152, 161, 162, 164, 165,
                            170, 183, 185, 188, 189, 201, 203, 208, 209, 210, 212, 255};
  for (int c : Range(57, 75)) expected.insert(c);
  for (int c : Range(137, 139)) expected.insert(c);
  EXPECT_EQ(CodesWhere([](const CommandInfo&) { return true; }), expected);
  for (int c : expected) {
    const CommandInfo& info = *FindCommand(uint8_t(c));
    EXPECT_TRUE(info.Name && *info.Name) << c;
    EXPECT_TRUE(info.Decode) << c;
    // One entry may serve a run of codes, so the entry found must cover the code asked for.
    EXPECT_TRUE(info.First <= c && c <= info.Last) << c;
  }
  EXPECT_FALSE(IsKnown(0));
  // 76 lies just past the run that ends at 75, which catches a range that is one too long.
  EXPECT_FALSE(IsKnown(76));
  EXPECT_FALSE(IsKnown(254));
}

TEST(CommandRegistry, SevenCommandsMayComeBeforeALogin) {
  EXPECT_EQ(CodesWhere([](const CommandInfo& i) { return i.Who == Access::BeforeLogin; }),
            (std::set<int>{CMD_KEEP_ALIVE, CMD_LOGIN, CMD_CHECK_ID, CMD_CREATE_ACCOUNT,
                           CMD_RESELLER_SETTINGS, CMD_BALANCE_QUERY, CMD_RESELLER_LOGIN}));
  EXPECT_TRUE(AllowedBeforeLogin(CMD_LOGIN));
  EXPECT_FALSE(AllowedBeforeLogin(CMD_ROOM_CHAT));
  EXPECT_FALSE(AllowedBeforeLogin(76)) << "an unknown code is not allowed either";
}

TEST(CommandRegistry, RelaysAndRoomChangesComeOnlyFromInsideTheRoom) {
  std::set<int> expected = {CMD_SET_FLOOR,     CMD_ROOM_CHAT,     CMD_SET_PRESENTER,
                            CMD_SET_HOST,      CMD_CLEAR_PAGES,   CMD_ROOM_SIGNAL,
                            CMD_ROOM_BLOCK,    CMD_ROOM_SETTINGS, CMD_VIDEO_SLOT};
  for (int c : Range(57, 75)) expected.insert(c);
  for (int c : Range(137, 139)) expected.insert(c);
  EXPECT_EQ(CodesWhere([](const CommandInfo& i) { return i.Who == Access::InRoom; }), expected);
}

TEST(CommandRegistry, MediaIsUrgentAndPagesBulk) {
  for (int c : Range(137, 139)) EXPECT_EQ(FindCommand(uint8_t(c))->Reply, Answer::Urgent) << c;
  // Only the upper part of the run 57 to 75 is checked as bulk.
  for (int c : Range(71, 75)) EXPECT_EQ(FindCommand(uint8_t(c))->Reply, Answer::Bulk) << c;
  EXPECT_STREQ(CommandName(CMD_ROOM_CHAT), "room chat");
  // An unknown code has no name but a null pointer, which callers must test before printing.
  EXPECT_EQ(CommandName(76), nullptr);
}

}  // namespace
}  // namespace zul::protocol
