// What a queue counts for a record: the bytes it is written as, or the buffer it keeps
// alive when that is more, plus the record itself.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "protocol/Codes.h"
#include "protocol/ServerMessages.h"
#include "state/Outbox.h"

namespace zul {
namespace {
using namespace zul::protocol;

SharedBytes Lines(size_t n) { return std::make_shared<const Bytes>(n, 'l'); }

struct CostCase {
  const char* name;
  std::function<MessagePtr()> make;
  int64_t bytes;  // beside QueuedRecordCost
};

const CostCase kCases[] = {
    {"RelayedChatCountsItsText",
     [] {
       auto m = NewMessage(CMD_ROOM_CHAT);
       m->Text1 = std::string(200, 'c');
       m->P1 = 200;
       return m;
     },
     2 + 200},
    {"PrivateTextCountsEveryText",
     [] { return PrivateTextMessage("alice", "bob", std::string(100, 't')); },
     1 + 6 + 4 + 101},
    {"RoomListCountsItsLines", [] { return RoomListMessage(Lines(40)); }, 5 + 40},
    // 70,000 bytes go out as 4,464 (the uint16 field), but all of them are held.
    {"DirectoryPastItsFieldCountsWhatItHolds",
     [] { return LineListMessage(MSG_USER_DIRECTORY, Lines(70000)); }, 70000},
    {"WholeFramePastItsFieldCountsWhatItHolds",
     [] { return WholeFrameMessage(MSG_ONLINE_USERS, Lines(65536 + 10)); }, 65536 + 10},
    {"RelayedBlockCountsItsFrame",
     [] {
       auto m = NewMessage(CMD_MEDIA_AUDIO);
       m->Data = DataBlock(Bytes(1000, 1));
       m->LongValue = 1000;
       return m;
     },
     5 + 1000},
};

class QueuedCostOf : public ::testing::TestWithParam<CostCase> {};

TEST_P(QueuedCostOf, CountsWhatTheRecordWritesOrHolds) {
  const MessagePtr m = GetParam().make();
  EXPECT_EQ(state::QueuedCost(*m), GetParam().bytes + state::QueuedRecordCost);
}

INSTANTIATE_TEST_SUITE_P(Records, QueuedCostOf, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zul
