#include "server/Billing.h"

#include <QString>
#include <cfenv>
#include <cmath>

#include <memory>

#include "server/AccountStoreThread.h"
#include "settings/PriceStore.h"

namespace zul::server {

Money MinuteCost(uint64_t ms, uint8_t kind, const Prices& prices) {
  const auto minutes = static_cast<Money>(ms / 60000 + 1);
  return minutes * (kind < prices.size() ? prices[kind] : OneCoin);
}

Prices Billing::Rounded(float aChat, float aConference, float vChat, float vConference) {
  const float in[4] = {aChat, aConference, vChat, vConference};
  Prices out{};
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
                if (*ok) prices_ = wanted;
                if (stored) stored(*ok);
              });
}

}  // namespace zul::server
