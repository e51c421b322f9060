#pragma once
// Money for time in rooms: the one per-minute charge formula, the coin format of the log
// lines, and the operator's price change.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "common/Money.h"

namespace zul::settings {
class PriceStore;
}

namespace zul::server {

class AccountStoreThread;

// AChat, AConference, VChat, VConference: a room's Kind picks one.
using Prices = std::array<Money, 4>;

// Each started minute is charged in full; an unknown kind costs one coin a minute.
Money MinuteCost(uint64_t ms, uint8_t kind, const Prices& prices);

class Billing {
 public:
  Billing(Prices& prices, settings::PriceStore& store) : prices_(prices), store_(store) {}

  // The operator's new prices in coins, rounded to the nearest 1/10,000 (a half to the even
  // neighbour), then stored. False when the store could not be written; the new prices
  // apply in memory either way.
  bool SetPrices(float aChat, float aConference, float vChat, float vConference);
  // The same from the operator's window: the prices apply at once, the store is written on
  // the store thread, and `stored(ok)` runs in the main thread afterwards.
  void SetPrices(float aChat, float aConference, float vChat, float vConference,
                 AccountStoreThread& writer, std::function<void(bool)> stored);
  // The same from the control socket: stored first, on the store thread; the new prices
  // apply only once they are stored, so a refused write changes nothing.
  void StorePrices(float aChat, float aConference, float vChat, float vConference,
                   AccountStoreThread& writer, std::function<void(bool)> stored);

 private:
  void Apply(float aChat, float aConference, float vChat, float vConference);
  static Prices Rounded(float aChat, float aConference, float vChat, float vConference);

  Prices& prices_;
  settings::PriceStore& store_;
};

}  // namespace zul::server
