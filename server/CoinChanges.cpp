/*
 * Charge applies the amount to the record at once, adds it to the account's sum in posted_ and
 * posts the addition to the store; the completion takes the amount out of that sum and passes a
 * stored balance to Stored.
 */
#include "server/CoinChanges.h"

#include <memory>

#include "server/AccountStoreThread.h"
#include "server/MessageLog.h"

namespace zul::server {

using state::OnlineUser;
using state::UserRef;

void CoinChanges::Charge(OnlineUser& user, Money amount) {
  const std::string id = user.UserID;
  user.Balance += amount;
  ++pending_;
  Posted& posted = posted_[id];
  ++posted.Count;
  posted.Amount += amount;
  auto change = std::make_shared<accounts::CoinChange>();
  accounts_.Post(
      [id, amount, change](AccountStores& s) {
        *change = s.Chosen().AddCoin(id, amount, accounts::BelowZero::StoredAsZero);
      },
      [this, id, amount, change, slot = user.Slot](std::exception_ptr) {
        --pending_;
        auto it = posted_.find(id);
        if (it != posted_.end()) {
          // Out of the sum before Stored reads it, or this charge would count twice.
          it->second.Amount -= amount;
          if (--it->second.Count == 0) posted_.erase(it);
        }
        OnlineUser* u = Follow(slot);
        if (u && u->UserID != id) u = nullptr;
        if (change->Result == accounts::CoinChange::Stored) {
          Stored(slot, id, change->Coin);
          return;
        }
        // No account to hold it: nothing is stored, and the record keeps its own figure.
        if (change->Result == accounts::CoinChange::NoSuchAccount) return;
        if (u) u->Balance -= amount;
        log_.AddLog("Charge of " + CoinText(-amount) + " coins for " + id + " not stored" +
                    (u ? "; the balance stays " + CoinText(u->Balance) : std::string()));
      });
}

void CoinChanges::Stored(const UserRef& slot, const std::string& id, Money coin) {
  OnlineUser* u = Follow(slot);
  if (!u || u->UserID != id) return;
  auto it = posted_.find(id);
  // From 100 with charges of -10 and -5 under way the record holds 85; the first outcome reports
  // 90, and 90 plus the remaining -5 is 85 again.
  u->Balance = coin + (it == posted_.end() ? 0 : it->second.Amount);
}

}  // namespace zul::server
