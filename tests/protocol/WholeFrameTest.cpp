// A composed message handed on as the bytes it is sent as (to another instance, which
// queues them as a whole frame) is written there exactly as it would be here.
#include <gtest/gtest.h>

#include "EncoderBytes.h"
#include "QueuedRecords.h"
#include "protocol/Codes.h"
#include "protocol/ServerMessageEncoder.h"

namespace zul {
namespace {
using namespace zul::protocol;
using namespace zul::test;

ByteList Queued(const Message& m) {
  auto out = NewBuffer();
  if (!EncodeQueued(m, InRoom, *out)) return {};
  return Written(*out);
}

TEST(WholeFrame, EveryComposedMessageTravelsAsItsOwnBytes) {
  std::vector<MessagePtr> records;
  for (int code = 0; code < 256; ++code)
    if (MessagePtr m = Composed(uint8_t(code))) records.push_back(m);
  // The longest a private text and a presence notice can be.
  const std::string longest(255, 'x');
  records.push_back(PrivateTextMessage(longest, longest, longest));
  records.push_back(PresenceMessage(183, 1, std::string(253, 'i')));
  records.push_back(FriendListMessage(156, std::string(70000, 'f')));
  for (const MessagePtr& m : records) {
    SCOPED_TRACE(int(m->Command));
    const ByteList sent = Queued(*m);
    ASSERT_FALSE(sent.empty());
    const Bytes whole = EncodeWhole(*m);
    EXPECT_EQ(ByteList(whole.begin(), whole.end()), sent);
    const MessagePtr there = WholeFrameMessage(whole[0], Shared(whole));
    EXPECT_EQ(Queued(*there), sent);
    EXPECT_EQ(QueuedSize(*there), sent.size());
  }
}

TEST(WholeFrame, NothingToSendIsNoBytes) {
  EXPECT_TRUE(EncodeWhole(Relayed(CMD_ROOM_SETTINGS)).empty());
  EXPECT_TRUE(EncodeWhole(*WholeFrameMessage(129, nullptr)).empty());
  // Too large for any send buffer: refused whole, not cut.
  EXPECT_TRUE(EncodeWhole(*RoomListMessage(Shared(Pattern(SendBuffer::Size)))).empty());
}

}  // namespace
}  // namespace zul
