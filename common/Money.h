#pragma once
// Coins x 10,000, everywhere: memory, wire, registry and stores.
#include <cstdint>

namespace zul {

using Money = int64_t;
constexpr Money OneCoin = 10000;

}  // namespace zul
