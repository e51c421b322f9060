#pragma once
// The account store: the one entry point for logins, account creation, coin balances,
// nicknames, friend lists, pending friend requests and the directory of all accounts.
// Two stores implement it: SqlAccountStore (everything on the account table VUSERS) and
// FileAccountStore (logins, nickname changes and the directory on the record file user.qdb,
// the rest on the table). SelectedAccountStore is the one the server uses. A store is used
// by one thread only (the server's store thread).
#include <QDateTime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "common/Money.h"
#include "accounts/AccountTexts.h"
#include "accounts/LoginCheck.h"

namespace zul::accounts {

// A database failure that the login, ReadCoin and AddFriendEntry hand to their caller.
class AccountStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Outputs of VerifyLogin; fields a store does not report keep what the caller put there.
struct LoginInfo {
  std::string Nickname;
  std::string FriendList;
  bool Activated = false;
  QDateTime ServiceEnd;
  std::string Plan;  // "monthly" or "payperuse"
  std::string Email;
  Money Coin = 0;
};

// What a sum below zero becomes: charges and card orders store 0 instead, a ticket's credit
// keeps the sum.
enum class BelowZero { Kept, StoredAsZero };

// The outcome of AddCoin. Failed: the store did not take it (the table failed, the disk is
// full) and the balance is as it was.
struct CoinChange {
  enum Outcome { Stored, NoSuchAccount, Failed } Result = Failed;
  Money Coin = 0;  // the balance now stored, when Stored
};

// The service end reported for an expired monthly account: 1 January of the year 1.
QDateTime ExpiredServiceEnd();

// The directory as a store keeps it: one line per account (id ":" nickname) and the text
// sent to clients (every line followed by CR LF).
struct AccountDirectory {
  std::vector<std::string> Lines;
  // Replaced, never changed in place, so a queued message holding it stays valid.
  SharedBytes Text = std::make_shared<const Bytes>();

  // Rebuilds Text from Lines.
  void Publish();
};

class AccountStore {
 public:
  virtual ~AccountStore() = default;

  // A login in three steps, so that the password check can run off the main thread:
  // PrepareLogin looks the account up (false: no such id), LoginCheck::Run checks the
  // password on any thread, FinishLogin keeps a better hash and reports the account (false:
  // a wrong password, or the account changed meanwhile). Both throw AccountStoreError when
  // the table fails.
  virtual bool PrepareLogin(const std::string& id, const std::string& password,
                            LoginCheck& check) = 0;
  virtual bool FinishLogin(const LoginCheck& check, LoginInfo& out) = 0;
  // The three steps at once.
  bool VerifyLogin(const std::string& id, const std::string& password, LoginInfo& out);
  virtual bool AccountExists(const std::string& id) = 0;
  virtual bool CreateAccount(const std::string& id, const std::string& password,
                             const std::string& email) = 0;
  virtual bool ReadCoin(const std::string& id, Money& coin) = 0;
  // Adds `amount` (a charge is negative) to the balance `id` holds, in one statement, and
  // reports the balance that leaves stored: two changes of one balance never lose each
  // other, whatever the caller last knew of it.
  virtual CoinChange AddCoin(const std::string& id, Money amount, BelowZero rule) = 0;
  // Leaves `nickname` unchanged when the id is absent.
  virtual void GetNickname(const std::string& id, std::string& nickname) = 0;
  virtual bool SetNickname(const std::string& id, const std::string& nickname) = 0;
  virtual bool SetFriendList(const std::string& id, const std::string& list) = 0;
  virtual bool AddFriendEntry(const std::string& id, const std::string& entry) = 0;
  virtual bool RemoveFriendEntry(const std::string& id, const std::string& entry) = 0;
  virtual bool ReplaceFriendEntry(const std::string& id, const std::string& oldEntry,
                                  const std::string& newEntry) = 0;
  // One pending request per requester, at most `share` per account (AppendFriendRequest).
  virtual RequestKept AddFriendRequest(const std::string& requesterId, const std::string& targetId,
                                       size_t share) = 0;
  virtual std::string TakeFriendRequests(const std::string& id) = 0;
  // Puts requests taken but never delivered back in front of any stored since.
  virtual bool ReturnFriendRequests(const std::string& id, const std::string& requests) = 0;

  virtual void RefreshUserDirectory() = 0;
  // The directory as of the last refresh (see AccountDirectory).
  virtual SharedBytes UserDirectory() const = 0;
  virtual const std::vector<std::string>& DirectoryLines() const = 0;
};

}  // namespace zul::accounts
