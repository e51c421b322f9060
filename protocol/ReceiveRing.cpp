/*
 * Keeps received bytes in a fixed mapped buffer used as a circle: Write appends at one position,
 * Read consumes from another, and the stored count tells full from empty when the two meet. Mark
 * and Restore save and put back these three numbers without moving any bytes.
 */
#include "protocol/ReceiveRing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace zul::protocol {

ReceiveRing::ReceiveRing() {
  void* p = mmap(nullptr, RingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  storage_.reset(static_cast<uint8_t*>(p));
}

void ReceiveRing::Unmap::operator()(uint8_t* p) const { munmap(p, RingSize); }

void ReceiveRing::Clear() {
  stored_ = 0;
  write_ = 0;
  read_ = 0;
}

void ReceiveRing::ReleaseMemory() {
  if (stored_ != 0) return;
  Clear();
  // The mark goes too, so a later Restore cannot bring old positions back.
  savedStored_ = savedWrite_ = savedRead_ = 0;
  // The whole pages inside the buffer go back to the system; they read as zeros if used again.
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(storage_.get());
  // The start rounds up and the end down to whole pages. With 4096-byte pages and an aligned
  // start, 488 pages are released, 1,998,848 bytes.
  const uintptr_t first = (begin + page - 1) / page * page;
  const uintptr_t last = (begin + RingSize) / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void ReceiveRing::Write(const void* bytes, int32_t n) {
  if (n <= 0) return;
  auto* src = static_cast<const uint8_t*>(bytes);
  // With write_ at 1,999,990 and n at 30, ten bytes fill the end, twenty go to the start, and
  // write_ becomes 20.
  if (write_ + n > RingSize) {
    const int32_t first = RingSize - write_;
    std::memcpy(storage_.get() + write_, src, first);
    std::memcpy(storage_.get(), src + first, n - first);
    write_ = n - first;
  } else {
    std::memcpy(storage_.get() + write_, src, n);
    write_ += n;
    if (write_ == RingSize) write_ = 0;
  }
  stored_ += n;
}

int32_t ReceiveRing::Read(void* destination, int32_t n) {
  if (n <= 0 || n > stored_) return 0;
  auto* dst = static_cast<uint8_t*>(destination);
  const int32_t tail = RingSize - read_;
  if (n > tail) {
    std::memcpy(dst, storage_.get() + read_, tail);
    std::memcpy(dst + tail, storage_.get(), n - tail);
    read_ = n - tail;
  } else {
    std::memcpy(dst, storage_.get() + read_, n);
    read_ += n;
    if (read_ == RingSize) read_ = 0;
  }
  stored_ -= n;
  return n;
}

bool ReceiveRing::ReadString(std::string& text) {
  uint8_t length = 0;
  if (Read(&length, 1) != 1) return false;
  text.resize(length);
  if (length == 0) return true;
  return Read(text.data(), length) == length;
}

bool ReceiveRing::ReadBlock(Bytes& block) {
  uint8_t length = 0;
  if (Read(&length, 1) != 1) return false;
  // Tested before the resize; the length byte stays consumed until the caller restores.
  if (length > stored_) return false;
  block.resize(length);
  if (length > 0) Read(block.data(), length);
  return true;
}

void ReceiveRing::Mark() {
  savedStored_ = stored_;
  savedWrite_ = write_;
  savedRead_ = read_;
}

// Bytes written since Mark would be forgotten as well, so no Write may come between the two.
void ReceiveRing::Restore() {
  stored_ = savedStored_;
  write_ = savedWrite_;
  read_ = savedRead_;
}

}  // namespace zul::protocol
