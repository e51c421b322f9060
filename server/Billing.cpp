/*
 * Works out what time in rooms costs, posts it as coin changes and sets the prices per minute.
 * ChargeLeaver decides who pays and gets the amount from MinuteCost; guests of a host-paying room
 * add to the room's GuestMs, which the host's own departure then bills. The ways of setting prices
 * all round through Rounded and differ in whether memory or the store changes first and on which
 * thread the store is written.
 */
#include "server/Billing.h"

#include <QString>
#include <cfenv>
#include <cmath>

#include <memory>

#include "common/Tick.h"
#include "server/AccountStoreThread.h"
#include "server/Metrics.h"
#include "settings/PriceStore.h"
#include "state/ForMembers.h"

namespace zul::server {

Money MinuteCost(uint64_t ms, uint8_t kind, const Prices& prices) {
  // 0 to 59,999 ms count as one minute, 60,000 ms already as two.
  const auto minutes = static_cast<Money>(ms / 60000 + 1);
  return minutes * (kind < prices.size() ? prices[kind] : OneCoin);
}

Money Billing::ChargeLeaver(state::OnlineUser& user, state::Room& room, uint32_t now) {
  if (mode_ != settings::ServerMode::Service) return 0;
  const uint32_t ms = TickDiff(now, user.EnterTick);
  // The payer's record is only trusted while the payer is still in the room.
  state::OnlineUser* payer = room.Payer && IsMember(room, *room.Payer) ? room.Payer : nullptr;
  if (room.HostPays != 1) {
    const Money charge = MinuteCost(ms, room.Kind, prices_);
    Metrics().CoinsCharged += charge;
    coins_.Charge(user, -charge);
    return charge;
  }
  if (user.Seat == room.HostSeat) {
    // Host and guest time are summed before rounding up, so 90,000 ms of the host and 150,000 ms
    // of guests cost five minutes, not one more per guest. The 64-bit cast keeps the sum from
    // wrapping.
    const Money charge = MinuteCost(uint64_t(ms) + room.GuestMs, room.Kind, prices_);
    room.HostCharged = 1;
    if (payer) {
      Metrics().CoinsCharged += charge;
      coins_.Charge(*payer, -charge);
    }
    return charge;
  }
  room.GuestMs += user.RoomMs;
  // Nothing moves: the payer's record just takes what the store holds.
  if (payer) coins_.Charge(*payer, 0);
  return 0;
}

Prices Billing::Rounded(float aChat, float aConference, float vChat, float vConference) {
  const float in[4] = {aChat, aConference, vChat, vConference};
  Prices out{};
  // nearbyint follows the thread's rounding mode, so the mode is set for the loop and put back for
  // other code.
  const int previous = std::fegetround();
  std::fesetround(FE_TONEAREST);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<Money>(std::nearbyint(double(in[i]) * OneCoin));
  std::fesetround(previous);
  return out;
}

void Billing::Apply(float aChat, float aConference, float vChat, float vConference) {
  prices_ = Rounded(aChat, aConference, vChat, vConference);
}

bool Billing::SetPrices(float aChat, float aConference, float vChat, float vConference) {
  Apply(aChat, aConference, vChat, vConference);
  return store_.WritePrices(prices_);
}

void Billing::SetPrices(float aChat, float aConference, float vChat, float vConference,
                        AccountStoreThread& writer, std::function<void(bool)> stored) {
  Apply(aChat, aConference, vChat, vConference);
  // Written on the store thread, in order with the window's earlier changes.
  auto ok = std::make_shared<bool>(false);
  // The job takes a copy of the prices, as the main thread may change prices_ meanwhile. If it
  // throws, ok stays false.
  writer.Post([store = &store_, prices = prices_, ok](AccountStores&) { *ok = store->WritePrices(prices); },
              [stored = std::move(stored), ok](std::exception_ptr) {
                if (stored) stored(*ok);
              });
}

}  // namespace zul::server

namespace zul::server {

void Billing::StorePrices(float aChat, float aConference, float vChat, float vConference,
                          AccountStoreThread& writer, std::function<void(bool)> stored) {
  auto ok = std::make_shared<bool>(false);
  const Prices wanted = Rounded(aChat, aConference, vChat, vConference);
  writer.Post([store = &store_, wanted, ok](AccountStores&) { *ok = store->WritePrices(wanted); },
              [this, wanted, stored = std::move(stored), ok](std::exception_ptr) {
                // Assigned here and not in the job, because prices_ is read in the main thread.
                if (*ok) prices_ = wanted;
                if (stored) stored(*ok);
              });
}

}  // namespace zul::server
