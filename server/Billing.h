#pragma once
// Money for time in rooms: the one per-minute charge formula, the charge of a room's
// leaver and the coin writes it posts, and the operator's price change.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "common/Money.h"
#include "server/CoinChanges.h"
#include "settings/ServerSettings.h"
#include "state/OnlineUser.h"
#include "state/Room.h"

namespace zul::settings {
class PriceStore;
}

namespace zul::server {

class AccountStoreThread;
class MessageLog;

// AChat, AConference, VChat, VConference: a room's Kind picks one.
using Prices = std::array<Money, 4>;

// Each started minute is charged in full; an unknown kind costs one coin a minute.
Money MinuteCost(uint64_t ms, uint8_t kind, const Prices& prices);

class Billing {
 public:
  // Rooms are charged in the service mode only.
  Billing(Prices& prices, settings::PriceStore& store, settings::ServerMode mode,
          AccountStoreThread& accounts, MessageLog& log)
      : prices_(prices), store_(store), mode_(mode), coins_(accounts, log) {}

  // The charge for the leaver's time in `room`, which the caller has checked it is a member
  // of, up to `now`: posted to the store against whoever pays (the leaver, or the paying
  // host while it is still there; a guest of a host-paying room adds its time to the
  // host's), and returned for the log line. 0 outside the service mode.
  Money ChargeLeaver(state::OnlineUser& user, state::Room& room, uint32_t now);
  // Coin writes posted to the store whose outcome has not come back yet.
  int CoinWritesPending() const { return coins_.Pending(); }
  // Every change of a balance the server makes (charges here, refills in their handlers).
  CoinChanges& Coins() { return coins_; }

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
  settings::ServerMode mode_;
  CoinChanges coins_;
};

}  // namespace zul::server
