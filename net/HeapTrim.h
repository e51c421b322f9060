#pragma once
// The C library keeps the memory of freed small blocks for later: after a burst of ended
// connections the heap's free pages stay resident unless they are handed back. This hands
// them back once a burst is over, so memory after many clients have come and gone is where
// it was before they came.
#include <cstddef>

namespace zul::net {

class HeapTrim {
 public:
  // Ended connections that make a burst worth trimming after.
  static constexpr size_t Burst = 64;

  void Ended(size_t count) {
    ended_ += count;
    endedThisTurn_ = endedThisTurn_ || count > 0;
  }
  // Called at each turn: trims once a burst's connections have stopped ending. True when it
  // trimmed.
  bool Turn();

 private:
  size_t ended_ = 0;
  bool endedThisTurn_ = false;
};

}  // namespace zul::net
