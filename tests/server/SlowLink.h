#pragma once
// What the slow-reader tests share: a client socket that takes little at a time.
#include <sys/socket.h>

namespace zul::test {

// A small receive buffer, so the server sees a slow link soon.
inline void SmallReceiveBuffer(int fd) {
  const int size = 16 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace zul::test
