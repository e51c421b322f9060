/*
 * Holds one pointer and reads it afresh on each call, so a switch takes effect with the next
 * operation while callers keep their reference to this object. Nothing is cached or carried over:
 * logins, balances, friend lists and the directory come from whichever store is selected at that
 * moment. Results, out-parameters and exceptions pass through unchanged.
 */
#pragma once
// The account store the server works with: forwards every operation to the store chosen at
// first activation, so the operations built before the choice need not be rebuilt.
#include "accounts/AccountStore.h"

namespace zul::accounts {

class SelectedAccountStore final : public AccountStore {
 public:
  // `store` (and every later choice) outlives this one.
  explicit SelectedAccountStore(AccountStore& store) : selected_(&store) {}

  // Copies no accounts and leaves the earlier store as it is. The pointer is plain and unlocked
  // here, so a switch must not overlap calls from another thread.
  void Select(AccountStore& store) { selected_ = &store; }

  bool PrepareLogin(const std::string& id, const std::string& password, LoginCheck& check) override {
    return selected_->PrepareLogin(id, password, check);
  }
  // `check` carries what PrepareLogin took from a store. A Select between the two steps would hand
  // it to a different store, so finish pending logins first.
  bool FinishLogin(const LoginCheck& check, LoginInfo& out) override {
    return selected_->FinishLogin(check, out);
  }
  bool AccountExists(const std::string& id) override { return selected_->AccountExists(id); }
  bool CreateAccount(const std::string& id, const std::string& password,
                     const std::string& email) override {
    return selected_->CreateAccount(id, password, email);
  }
  bool ReadCoin(const std::string& id, Money& coin) override { return selected_->ReadCoin(id, coin); }
  CoinChange AddCoin(const std::string& id, Money amount, BelowZero rule) override {
    return selected_->AddCoin(id, amount, rule);
  }
  void GetNickname(const std::string& id, std::string& nickname) override {
    selected_->GetNickname(id, nickname);
  }
  bool SetNickname(const std::string& id, const std::string& nickname) override {
    return selected_->SetNickname(id, nickname);
  }
  bool SetFriendList(const std::string& id, const std::string& list) override {
    return selected_->SetFriendList(id, list);
  }
  bool AddFriendEntry(const std::string& id, const std::string& entry) override {
    return selected_->AddFriendEntry(id, entry);
  }
  bool RemoveFriendEntry(const std::string& id, const std::string& entry) override {
    return selected_->RemoveFriendEntry(id, entry);
  }
  bool ReplaceFriendEntry(const std::string& id, const std::string& oldEntry,
                          const std::string& newEntry) override {
    return selected_->ReplaceFriendEntry(id, oldEntry, newEntry);
  }
  RequestKept AddFriendRequest(const std::string& requesterId, const std::string& targetId,
                               size_t share) override {
    return selected_->AddFriendRequest(requesterId, targetId, share);
  }
  std::string TakeFriendRequests(const std::string& id) override {
    return selected_->TakeFriendRequests(id);
  }
  bool ReturnFriendRequests(const std::string& id, const std::string& requests) override {
    return selected_->ReturnFriendRequests(id, requests);
  }

  void RefreshUserDirectory() override { selected_->RefreshUserDirectory(); }
  SharedBytes UserDirectory() const override { return selected_->UserDirectory(); }
  // The reference belongs to the store selected at the time of the call; after a Select, ask again
  // instead of keeping it.
  const std::vector<std::string>& DirectoryLines() const override { return selected_->DirectoryLines(); }

 private:
  // Not owned. It is only ever set from a reference, so the calls need no null test.
  AccountStore* selected_;
};

}  // namespace zul::accounts
