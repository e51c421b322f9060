/*
 * Opens plain TCP connections from many loopback addresses and keeps their descriptors until Close
 * or the destructor. Nothing is sent on them; Drain only empties what arrives and counts the ones
 * that have ended.
 */
#include "load/Held.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace zul::load {

long RaiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return -1;
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
  // Read back, so the caller gets the limit really in force even if raising it failed.
  getrlimit(RLIMIT_NOFILE, &r);
  return long(r.rlim_cur);
}

bool HeldConnections::Open(int port, int n, int perAddress) {
  const auto t0 = std::chrono::steady_clock::now();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < n; ++i) {
    const int a = i / perAddress;  // 127.0.1.1 .. 127.0.1.250, 127.0.2.1 ..
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | (uint32_t(1 + a / 250) << 8) | uint32_t(1 + a % 250));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      std::fprintf(stderr, "held connection %d: %s\n", i, std::strerror(errno));
      if (fd >= 0) ::close(fd);
      // Connections made before this one stay open until Close.
      return false;
    }
    fds_.push_back(fd);
  }
  OpenMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return true;
}

size_t HeldConnections::Drain() {
  char buf[4096];
  size_t ended = 0;
  for (int fd : fds_) {
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    // Ended descriptors stay in the list, so a later Drain counts them again: the result is a
    // total, not the new ones.
    ended += n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  return ended;
}

void HeldConnections::Close() {
  for (int fd : fds_) ::close(fd);
  // Cleared so that the destructor does not close the same numbers twice.
  fds_.clear();
}

}  // namespace zul::load
