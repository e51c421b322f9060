#include "server/Billing.h"

#include <QString>
#include <cfenv>
#include <cmath>

#include "settings/PriceStore.h"

namespace zul::server {

Money MinuteCost(uint64_t ms, uint8_t kind, const Prices& prices) {
  const auto minutes = static_cast<Money>(ms / 60000 + 1);
  return minutes * (kind < prices.size() ? prices[kind] : OneCoin);
}

std::string FormatCoins(Money m) {
  return QString::number(static_cast<double>(m) / OneCoin, 'g', 19).toStdString();
}

bool Billing::SetPrices(float aChat, float aConference, float vChat, float vConference) {
  const float in[4] = {aChat, aConference, vChat, vConference};
  const int previous = std::fegetround();
  std::fesetround(FE_TONEAREST);
  for (size_t i = 0; i < prices_.size(); ++i)
    prices_[i] = static_cast<Money>(std::nearbyint(double(in[i]) * OneCoin));
  std::fesetround(previous);
  return store_.WritePrices(prices_);
}

}  // namespace zul::server
