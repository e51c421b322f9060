#pragma once
// A group of well-behaved clients that over and over log in, meet in a room, exchange chat,
// media, page frames and room events, check that each of them got exactly what the room
// relays to it, and then leave in different ways.
#include <random>

#include "soak/SoakShared.h"

namespace zul::soak {

void RunChurnGroup(Shared& sh, int group, int members, int firstIndex, uint32_t seed);

}  // namespace zul::soak
