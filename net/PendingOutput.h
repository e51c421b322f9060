#pragma once
// Bytes a client's socket has not taken yet, in order. A relayed block is kept by its
// record, not copied; everything else is copied, back to back, when it has to wait. All of
// it goes to the socket with one sendmsg of up to MaxParts pieces.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/Bytes.h"
#include "protocol/Message.h"

namespace zul::net {

class PendingOutput {
 public:
  // The most pieces one write hands to the kernel (IOV_MAX on Linux).
  static constexpr size_t MaxParts = 1024;

  bool Empty() const { return first_ == segments_.size(); }
  size_t Size() const { return size_; }
  // Pieces waiting: what the next write would hand over (up to MaxParts).
  size_t Parts() const { return segments_.size() - first_; }

  // One message: `head` is copied; `tail` stays where it is and `keep` holds it until
  // written. `code` is the queued message's command, NotQueued for a direct reply.
  static constexpr int NotQueued = -1;
  void Append(const uint8_t* head, size_t headSize, const uint8_t* tail, size_t tailSize,
              protocol::MessagePtr keep, int code = NotQueued);
  // Drops the queued messages of `code` of which the socket has taken nothing yet, whole;
  // the one being written is finished. The bytes dropped.
  size_t DropUnstarted(uint8_t code);
  // Writes as much as the socket takes without blocking: the count written, 0 when it would
  // block, -1 when the socket failed.
  ssize_t WriteTo(int fd);
  void Clear();
  // Nothing pending: the memory the last backlog needed goes back.
  void ReleaseMemory();
  // Heap bytes held for pieces and copied heads, for tests.
  size_t HeldBytes() const;

 private:
  struct Segment {
    size_t Offset = 0;              // in heads_, while Data is null
    const uint8_t* Data = nullptr;  // a relayed block
    size_t Left = 0;
    protocol::MessagePtr Keep;      // holds a relayed block's record
    bool Starts = false;            // the first piece of a message
    int16_t Code = NotQueued;       // on a message's first piece
  };
  void Consume(size_t done);
  // Drops copied heads no piece needs any more once they are most of what is held.
  void Compact();
  // Whether the piece at `i` begins a message the socket has taken nothing of.
  bool Unstarted(size_t i) const { return segments_[i].Starts && (i > first_ || !firstTouched_); }

  std::vector<Segment> segments_;
  size_t first_ = 0;  // segments before it are written
  bool firstTouched_ = false;  // part of segments_[first_] is written
  Bytes heads_;
  size_t size_ = 0;
};

// Writes head and tail with one sendmsg, without blocking: the count written, 0 when it
// would block, -1 when the socket failed.
ssize_t SendParts(int fd, const uint8_t* head, size_t headSize, const uint8_t* tail,
                  size_t tailSize);

}  // namespace zul::net
