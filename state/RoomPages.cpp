/*
 * Weighs each new frame against the budgets using running byte counts. Each page has its own count
 * and bytes_ is their sum, so Drop and Keep change both together. Keep tries the page's budget
 * first, then whether dropping other pages could free enough, and only then drops any.
 */
#include "state/RoomPages.h"

namespace zul::state {

using protocol::MessagePtr;

void RoomPages::Drop(Page& page) {
  bytes_ -= page.Bytes;
  page.Bytes = 0;
  // Copies still queued for members stay valid until they are written.
  std::vector<MessagePtr>().swap(page.Frames);
}

void RoomPages::Restart(int p) {
  Page& page = pages_[p];
  Drop(page);
  page.Closed = false;
  // Numbers start at 1, so a page not started since Clear has 0 and ranks oldest.
  page.Started = ++starts_;
}

int64_t RoomPages::DroppableBytes(int p, int current) const {
  int64_t n = 0;
  for (int i = 0; i < PageCount; ++i)
    if (i != p && i != current) n += pages_[i].Bytes;
  return n;
}

int RoomPages::OldestDroppable(int p, int current) const {
  int oldest = -1;
  for (int i = 0; i < PageCount; ++i) {
    if (i == p || i == current || pages_[i].Frames.empty()) continue;
    if (oldest < 0 || pages_[i].Started < pages_[oldest].Started) oldest = i;
  }
  return oldest;
}

RoomPages::Outcome RoomPages::Keep(int p, MessagePtr frame, int current,
                                   const RoomContentLimits& limits, int64_t otherBytes) {
  Outcome out;
  Page& page = pages_[p];
  const auto n = static_cast<int64_t>(frame->Data.size());
  if (page.Closed || page.Bytes + n > limits.PageBytesPerPage) {
    page.Closed = true;
    out.Refused = Refusal::PageFull;
    return out;
  }
  const int64_t over = bytes_ + otherBytes + n - limits.ContentBytesPerRoom;
  // Nothing is dropped for a frame that would not be kept after all.
  if (over > 0 && over > DroppableBytes(p, current)) {
    page.Closed = true;
    out.Refused = Refusal::RoomFull;
    return out;
  }
  // The check above leaves a droppable page whenever this runs, so oldest is never -1. With a
  // limit of 100, 90 kept and a frame of 30, dropping pages of 15 and 10 leaves 65 + 30 = 95.
  while (bytes_ + otherBytes + n > limits.ContentBytesPerRoom) {
    const int oldest = OldestDroppable(p, current);
    Drop(pages_[oldest]);
    // The page has lost its beginning, so later frames must wait for Restart.
    pages_[oldest].Closed = true;
    ++out.DroppedPages;
  }
  page.Bytes += n;
  bytes_ += n;
  page.Frames.push_back(std::move(frame));
  return out;
}

void RoomPages::Clear() {
  for (Page& page : pages_) {
    Drop(page);
    page.Closed = false;
    page.Started = 0;
  }
  starts_ = 0;
}

}  // namespace zul::state
