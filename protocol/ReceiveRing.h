#pragma once
// Per-connection store of received bytes not yet cut into messages, with mark and restore
// so that a message can be read tentatively and put back when it turns out incomplete.
#include <memory>
#include <cstdint>
#include <string>

#include "protocol/Message.h"

namespace zul::protocol {

class ReceiveRing {
 public:
  static constexpr int32_t RingSize = 2'000'000;

  // Throws std::bad_alloc when the system has no memory for it.
  ReceiveRing();
  ReceiveRing(const ReceiveRing&) = delete;
  ReceiveRing& operator=(const ReceiveRing&) = delete;

  void Clear();
  // When nothing is stored: starts again at the beginning and gives the buffer's memory back
  // to the system, so an idle connection holds none of what a past transfer touched.
  void ReleaseMemory();
  // Appends n bytes; the caller guarantees n <= RingSize - StoredCount().
  void Write(const void* bytes, int32_t n);
  // All or nothing: n bytes copied and consumed, or 0 returned and nothing consumed.
  int32_t Read(void* destination, int32_t n);
  // A counted text. False when the length byte or the text is incomplete; the length byte
  // then stays consumed and the caller restores.
  bool ReadString(std::string& text);
  // A counted block of exactly L bytes; allocates nothing unless all L bytes are stored.
  bool ReadBlock(Bytes& block);
  void Mark();
  void Restore();

  int32_t StoredCount() const { return stored_; }
  int32_t WritePos() const { return write_; }
  int32_t ReadPos() const { return read_; }
  int32_t FreeCount() const { return RingSize - stored_; }

 private:
  struct Unmap {
    void operator()(uint8_t* p) const;
  };
  // Mapped from the system, not the heap: pages no bytes have passed through cost no
  // resident memory, and the whole ring goes back when its connection ends, instead of
  // staying with the allocator as a dirty free chunk.
  std::unique_ptr<uint8_t[], Unmap> storage_;
  int32_t stored_ = 0;
  int32_t write_ = 0;
  int32_t read_ = 0;
  int32_t savedStored_ = 0;
  int32_t savedWrite_ = 0;
  int32_t savedRead_ = 0;
};

}  // namespace zul::protocol
