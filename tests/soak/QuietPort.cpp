/*
 * Picks a port below the kernel's ephemeral range by trying to connect to candidates on loopback
 * and taking the first one that refuses.
 */
#include "soak/QuietPort.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace zul::soak {

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

int QuietPort(uint32_t random) {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  const int floor = low > 12000 ? low - 10000 : 2000;
  // Each taken port steps the number on, so the same start value walks the same candidates.
  for (int tries = 0; tries < 50; ++tries, random = random * 1103515245u + 12345u) {
    const int p = floor + int(random % uint32_t(low - floor));
    if (!Accepts(p)) return p;
  }
  return floor;
}

}  // namespace zul::soak
