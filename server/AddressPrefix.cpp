/*
 * Parses the text as IPv4, then as IPv6, clears the host bits and prints the network back with its
 * prefix length; text neither parser takes gives an empty string.
 */
#include "server/AddressPrefix.h"

#include <arpa/inet.h>

#include <cstring>

namespace zul::server {

std::string AddressPrefix(const std::string& address) {
  char text[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    // The parsed address is in network byte order, so the mask is converted to match.
    v4.s_addr &= htonl(0xffffff00u);
    inet_ntop(AF_INET, &v4, text, sizeof text);
    return std::string(text) + "/24";
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    std::memset(v6.s6_addr + 8, 0, 8);
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
  }
  return {};
}

}  // namespace zul::server
