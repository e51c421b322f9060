#pragma once
// The network an address belongs to, as one party is likely to hold it: an IPv4 /24 or an
// IPv6 /64. A guesser with many addresses of one network is counted as one.
#include <string>

namespace zul::server {

// "192.0.2.0/24" for 192.0.2.7, "2001:db8:1:2::/64" for 2001:db8:1:2::9; empty for text that
// is no address.
std::string AddressPrefix(const std::string& address);

}  // namespace zul::server
