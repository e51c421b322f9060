#pragma once
// How much a room may keep for members who join later ([Limits] in zul-server.ini). A joiner
// is sent all of it at once, so together it must stay well inside what one connection may
// have queued (QueuedBytesPerConnection, 16 MB by default): the defaults leave half of that for
// what the room relays meanwhile.
#include <cstdint>

namespace zul {

struct RoomContentLimits {
  // Page frames kept on one page; past it the page keeps nothing more until started anew.
  int32_t PageBytesPerPage = 2 * 1024 * 1024;
  // Page frames and documents kept by one room; past it the oldest-started page goes.
  int32_t ContentBytesPerRoom = 8 * 1024 * 1024;
  // The recorded events, sent to a joiner as one message whose block holds at most 99,999
  // bytes; past it later events are relayed but not recorded.
  int32_t EventBytesPerRoom = 99999;

  static constexpr int32_t MaxContentBytes = 15 * 1024 * 1024;
  static constexpr int32_t MaxEventBytes = 99999;
};

}  // namespace zul
