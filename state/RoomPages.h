#pragma once
// The page frames a room keeps for members who join later, within the room's budgets: a
// page keeps at most PageBytesPerPage, and pages and documents together at most
// ContentBytesPerRoom. Main thread only.
#include <array>
#include <cstdint>
#include <vector>

#include "common/Limits.h"
#include "common/RoomContentLimits.h"
#include "protocol/Message.h"

namespace zul::state {

class RoomPages {
 public:
  enum class Refusal : uint8_t { None, PageFull, RoomFull };
  struct Outcome {
    Refusal Refused = Refusal::None;
    int DroppedPages = 0;  // whole pages let go to make room for the frame
  };

  const std::vector<protocol::MessagePtr>& operator[](int p) const { return pages_[p].Frames; }
  int64_t Bytes() const { return bytes_; }
  int64_t Bytes(int p) const { return pages_[p].Bytes; }

  // Page p is started anew (or cleared): it lets go of its frames and keeps new ones again.
  void Restart(int p);
  // Keeps frame on page p when the budgets allow. Past the room's budget the pages started
  // longest ago go first, never p or the page members are shown (current); with nothing
  // left to drop, or past the page's own budget, the frame is not kept, nor is any later
  // one of p until it is started anew, so a joiner gets the page's beginning unbroken.
  // otherBytes: what else the room keeps within ContentBytesPerRoom (its documents).
  Outcome Keep(int p, protocol::MessagePtr frame, int current, const RoomContentLimits& limits,
               int64_t otherBytes);
  // Lets go of every page and of the memory behind the lists.
  void Clear();

 private:
  struct Page {
    std::vector<protocol::MessagePtr> Frames;
    int64_t Bytes = 0;
    uint64_t Started = 0;  // order of its last start
    bool Closed = false;   // keeps nothing until started anew
  };
  void Drop(Page& page);
  int64_t DroppableBytes(int p, int current) const;
  int OldestDroppable(int p, int current) const;

  std::array<Page, PageCount> pages_;
  int64_t bytes_ = 0;
  uint64_t starts_ = 0;
};

}  // namespace zul::state
