#pragma once
// Ports for a real server binary started by a test. A port the kernel handed out and the test
// released sits in the ephemeral range, where any client socket of a test alongside can take it
// before the server binds it; below that range only listeners sit, and those are skipped.
#include <cstdint>

namespace zul::soak {

// Whether something on 127.0.0.1 accepts connections on `port`.
bool Accepts(int port);
// A port below the kernel's ephemeral range that nothing accepts on now; `random` picks which.
int QuietPort(uint32_t random);

}  // namespace zul::soak
