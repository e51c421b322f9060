/*
 * Gives one view of a payload that is owned, shared or absent, and converts owned to shared.
 */
#include "protocol/Message.h"

namespace zul::protocol {

size_t DataBlock::size() const {
  if (auto* b = std::get_if<Bytes>(&v_)) return b->size();
  if (auto* s = std::get_if<SharedBytes>(&v_)) return *s ? (*s)->size() : 0;
  return 0;
}

const uint8_t* DataBlock::data() const {
  if (auto* b = std::get_if<Bytes>(&v_)) return b->data();
  if (auto* s = std::get_if<SharedBytes>(&v_)) return *s ? (*s)->data() : nullptr;
  return nullptr;
}

SharedBytes DataBlock::share() {
  // The next test then finds the new buffer, so later calls return the same one.
  if (auto* b = std::get_if<Bytes>(&v_)) v_ = std::make_shared<const Bytes>(std::move(*b));
  if (auto* s = std::get_if<SharedBytes>(&v_)) return *s;
  return nullptr;
}

}  // namespace zul::protocol
