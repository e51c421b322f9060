// The card order block of 203 and its unscrambling.
#include <gtest/gtest.h>

#include "protocol/Requests.h"

namespace zul::protocol {
namespace {

// LongValue repeats the block's length, as the decoder fills it for this command.
Message Order(const Bytes& block) {
  Message m;
  m.Command = 203;
  m.LongValue = static_cast<int32_t>(block.size());
  m.Data = DataBlock(Bytes(block));
  return m;
}

TEST(CreditOrderRequest, EachTextByteLessItsKeyByteModulo256) {
  // Key 1 2 3 4 5; "ab" + 0x00 below its key wraps to 0xFF.
  const Message m = Order({1, 2, 3, 4, 5, 'a' + 1, 'b' + 2, 2, 'A' + 4, 'B' + 5, 'C' + 1, 0x03});
  const std::string text = CreditOrderRequest{m}.OrderText();
  // The literal is split because A, B and C would be read as further hex digits of \xFF.
  EXPECT_EQ(text, std::string("ab\xFF" "ABC\x01", 7));
}

TEST(CreditOrderRequest, FiveBytesOrFewerHoldNoText) {
  for (size_t n = 0; n <= 5; ++n) {
    const Message m = Order(Bytes(n, 7));
    EXPECT_TRUE(CreditOrderRequest{m}.OrderText().empty()) << n;
  }
}

TEST(CreditOrderRequest, AScrambledOrderComesBackWhole) {
  const std::string order = "kim01\r\nVisa\r\nKim Su\r\n12.5\r\n12/07\r\n4111111111111111";
  // 255 and 0 are the extremes: one shifts a byte down by one, the other leaves it.
  const uint8_t key[5] = {200, 13, 77, 255, 0};
  Bytes block(key, key + 5);
  for (size_t j = 0; j < order.size(); ++j) block.push_back(uint8_t(uint8_t(order[j]) + key[j % 5]));
  EXPECT_EQ(CreditOrderRequest{Order(block)}.OrderText(), order);
}

}  // namespace
}  // namespace zul::protocol
