#pragma once
// Balances change only where they are stored: each charge or credit is one amount added by
// the store, and the user's record takes the balance the store reports, plus the charges of
// that account still on their way. Main thread only.
#include <map>
#include <string>

#include "accounts/AccountStore.h"
#include "common/Money.h"
#include "state/OnlineUser.h"

namespace zul::server {

class AccountStoreThread;
class MessageLog;

class CoinChanges {
 public:
  CoinChanges(AccountStoreThread& accounts, MessageLog& log) : accounts_(accounts), log_(log) {}

  // A charge (negative) or nothing (0): posted behind every earlier request, and the record
  // holds the expected figure at once. One the store does not take is logged and undone.
  void Charge(state::OnlineUser& user, Money amount);
  // Changes posted by Charge whose outcome has not come back yet.
  int Pending() const { return pending_; }
  // A balance the store reported (also for a change another request stored, a refill): the
  // record, if `slot` still holds that account, takes it and what is still on its way.
  void Stored(const state::UserRef& slot, const std::string& id, Money coin);

 private:
  struct Posted {
    int Count = 0;
    Money Amount = 0;  // the sum of the charges still on their way
  };
  AccountStoreThread& accounts_;
  MessageLog& log_;
  int pending_ = 0;
  std::map<std::string, Posted> posted_;
};

}  // namespace zul::server
