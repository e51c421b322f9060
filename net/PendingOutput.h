#pragma once
// Bytes a client's socket has not taken yet, in order. A relayed block is kept by its
// record, not copied; everything else is copied when it has to wait.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>

#include "common/Bytes.h"
#include "protocol/Message.h"

namespace zul::net {

class PendingOutput {
 public:
  bool Empty() const { return segments_.empty(); }
  size_t Size() const { return size_; }

  // `head` is copied; `tail` stays where it is and `keep` holds it until written.
  void Append(const uint8_t* head, size_t headSize, const uint8_t* tail, size_t tailSize,
              protocol::MessagePtr keep);
  // Writes as much as the socket takes without blocking: the count written, 0 when it would
  // block, -1 when the socket failed.
  ssize_t WriteTo(int fd);
  void Clear();

 private:
  struct Segment {
    Bytes Own;                   // a copied head
    const uint8_t* Data = nullptr;
    size_t Left = 0;
    protocol::MessagePtr Keep;  // holds a relayed block's record
  };
  std::deque<Segment> segments_;
  size_t size_ = 0;
};

// Writes head and tail with one sendmsg, without blocking: the count written, 0 when it
// would block, -1 when the socket failed.
ssize_t SendParts(int fd, const uint8_t* head, size_t headSize, const uint8_t* tail,
                  size_t tailSize);

}  // namespace zul::net
