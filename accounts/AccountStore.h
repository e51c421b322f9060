#pragma once
// The account store: the one entry point for logins, account creation, coin balances,
// nicknames, friend lists, pending friend requests and the directory of all accounts.
// Logins, nickname changes and the directory follow the chosen store (the record file of the
// user database console, or the account table VUSERS); the other operations work on the
// table. UI thread only.
#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/AccountDatabase.h"
#include "accounts/AccountLog.h"
#include "settings/DatabaseSettings.h"
#include "common/Bytes.h"
#include "common/Money.h"

namespace zul::accounts {

class FileAccountStore;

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

// The service end reported for an expired monthly account: 1 January of the year 1.
QDateTime ExpiredServiceEnd();

class AccountStore : public QObject {
  Q_OBJECT
 public:
  explicit AccountStore(AccountLog log = {}, QObject* parent = nullptr);
  ~AccountStore() override;

  // The record-file side; the console outlives the store's use of it.
  void SetConsole(FileAccountStore* console) { console_ = console; }
  bool UseDatabase() const { return useDatabase_; }
  void SetUseDatabase(bool on) { useDatabase_ = on; }

  // The table is opened when the server starts listening and closed when it stops.
  bool OpenTable(const settings::DatabaseSettings& settings);
  void CloseTable();
  bool TableOpen() const { return db_.IsOpen(); }
  const QString& LastOpenError() const { return db_.LastError(); }
  QSqlDatabase Database() const { return db_.Database(); }

  bool VerifyLogin(const std::string& id, const std::string& password, LoginInfo& out);
  bool AccountExists(const std::string& id);
  bool CreateAccount(const std::string& id, const std::string& password, const std::string& email);
  bool ReadCoin(const std::string& id, Money& coin);
  void SetCoin(const std::string& id, Money coin);
  void SetCoinNotNegative(const std::string& id, Money coin);
  // Leaves `nickname` unchanged when the id is absent.
  void GetNickname(const std::string& id, std::string& nickname);
  bool SetNickname(const std::string& id, const std::string& nickname);
  bool SetFriendList(const std::string& id, const std::string& list);
  bool AddFriendEntry(const std::string& id, const std::string& entry);
  bool RemoveFriendEntry(const std::string& id, const std::string& entry);
  bool ReplaceFriendEntry(const std::string& id, const std::string& oldEntry, const std::string& newEntry);
  bool AddFriendRequest(const std::string& requesterId, const std::string& targetId);
  std::string TakeFriendRequests(const std::string& id);

  void RefreshUserDirectory();
  // One line per account (id ":" nickname, CR LF after each); replaced, never changed in
  // place, so a queued message holding it stays valid.
  SharedBytes UserDirectory() const { return userDirectory_; }
  const std::vector<std::string>& DirectoryLines() const { return directoryLines_; }

 signals:
  // A row of the table changed, so the operator's grid can show it.
  void TableChanged();

 private:
  bool VerifyOnFile(const std::string& id, const std::string& password, LoginInfo& out);
  bool VerifyOnTable(const std::string& id, const std::string& password, LoginInfo& out);
  // Throws AccountStoreError when the table is closed or the connection is gone.
  QSqlDatabase Require();
  bool WriteCoin(const std::string& id, Money coin);
  bool WriteColumn(const std::string& id, const char* column, const QVariant& value);
  bool RewriteFriends(const std::string& id, const std::string& entry, const std::string* replacement);
  // Reads one column of the row; false when absent. Throws on database errors.
  bool ReadColumn(const std::string& id, const char* column, QVariant& value);
  void Changed();

  AccountLog log_;
  FileAccountStore* console_ = nullptr;
  bool useDatabase_ = false;
  AccountDatabase db_;
  std::vector<std::string> directoryLines_;
  SharedBytes userDirectory_;
};

}  // namespace zul::accounts
