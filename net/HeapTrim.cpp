/*
 * Trims glibc's heap at the first turn in which no connection ended, once at least 64 have been
 * counted.
 */
#include "net/HeapTrim.h"

#if __has_include(<features.h>)
#include <features.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zul::net {

bool HeapTrim::Turn() {
  const bool quiet = !endedThisTurn_;
  endedThisTurn_ = false;
  if (!quiet || ended_ < Burst) return false;
  ended_ = 0;
#if defined(__GLIBC__)
  malloc_trim(0);
  return true;
#else
  return false;
#endif
}

}  // namespace zul::net
