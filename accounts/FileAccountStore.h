#pragma once
// The record-file accounts in user.qdb and the account store over them: logins, nickname
// changes and the directory work on the record file, the other operations on the account
// table it is given. Also the operator's commands with their messages, and the user database
// image. The window (console/FileAccountsWindow.h) only shows it.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AccountLog.h"
#include "accounts/AccountStore.h"
#include "accounts/FileAccountCommands.h"
#include "accounts/RecordFileTable.h"

namespace zul::accounts {

class SqlAccountStore;

// A successful login check. Second is never set.
struct UserData {
  std::string ID;
  std::string Second;
  std::string Nickname;
};

class FileAccountStore : public AccountStore {
 public:
  struct Item {
    std::string Text;       // the account id as listed
    RecordField* Record;    // owned by the table
  };

  // Sets the table's file to <workingDirectory>/user.qdb; the table stays empty until
  // ReloadUsers. `accountTable` outlives this store.
  FileAccountStore(SqlAccountStore& accountTable, const QString& workingDirectory, int maximumAccounts,
                   AccountLog log = {});

  RecordFileTable& Table() { return table_; }
  const RecordFileTable& Table() const { return table_; }
  int MaximumAccounts() const { return maximumAccounts_; }
  const std::vector<Item>& Items() const { return items_; }
  const QByteArray& UserDatabaseImage() const { return image_; }

  // The account store on the record file. It holds no balance: every login reports 10,000
  // coins.
  bool PrepareLogin(const std::string& id, const std::string& password, LoginCheck& check) override;
  bool FinishLogin(const LoginCheck& check, LoginInfo& out) override;
  // False when the id is absent or the file could not be written (the change is undone).
  bool SetNickname(const std::string& id, const std::string& nickname) override;
  void RefreshUserDirectory() override;
  SharedBytes UserDirectory() const override { return directory_.Text; }
  const std::vector<std::string>& DirectoryLines() const override { return directory_.Lines; }
  // Refused here, without looking at the account table.
  bool ReadCoin(const std::string& id, Money& coin) override;
  bool RemoveFriendEntry(const std::string& id, const std::string& entry) override;
  bool ReplaceFriendEntry(const std::string& id, const std::string& oldEntry,
                          const std::string& newEntry) override;
  RequestKept AddFriendRequest(const std::string& requesterId, const std::string& targetId,
                               size_t share) override;
  // On the account table.
  bool AccountExists(const std::string& id) override;
  bool CreateAccount(const std::string& id, const std::string& password,
                     const std::string& email) override;
  CoinChange AddCoin(const std::string& id, Money amount, BelowZero rule) override;
  void GetNickname(const std::string& id, std::string& nickname) override;
  bool SetFriendList(const std::string& id, const std::string& list) override;
  bool AddFriendEntry(const std::string& id, const std::string& entry) override;
  std::string TakeFriendRequests(const std::string& id) override;
  bool ReturnFriendRequests(const std::string& id, const std::string& requests) override;

  // The record file itself.
  std::optional<UserData> CheckLogin(const std::string& id, const std::string& password);
  // `password` is stored as given (SetNickname passes the record's stored hash).
  bool UpdateAccount(const std::string& id, const std::string& password, const std::string& nickname);
  void ListUsers(std::vector<std::string>& lines) const;
  void ReloadUsers();
  void SaveUsers();  // throws RecordFileError
  void MakeUserDatabase();

  // Operator commands (FileAccountCommands.cpp). Each returns the message to show, empty for
  // none. Add, modify and delete are undone in memory when user.qdb cannot be saved, and
  // their message then says so.
  QString AddAccount(const QString& id, const QString& password, const QString& nickname);
  // An empty password keeps the stored one.
  QString ModifyAccount(const QString& id, const QString& password, const QString& nickname);
  QString DeleteAccount(int index);
  QString MakeBackup(const QString& path);
  QString RestoreBackup(const QString& path);

 private:
  void RefillList();
  std::string StoredPassword(const std::string& clear) const;

  SqlAccountStore& accountTable_;
  QString workingDirectory_;
  int maximumAccounts_;
  AccountLog log_;
  RecordFileTable table_;
  std::vector<Item> items_;
  QByteArray image_;
  AccountDirectory directory_;
};

}  // namespace zul::accounts
