#pragma once
// The account store on the account table VUSERS: every operation on the table. While the
// table is closed the operations report false (or throw AccountStoreError where noted).
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <optional>

#include "accounts/AccountDatabase.h"
#include "accounts/AccountLog.h"
#include "accounts/AccountRows.h"
#include "accounts/AccountStore.h"
#include "settings/DatabaseSettings.h"

class QSqlQuery;

namespace zul::accounts {

class SqlAccountStore : public QObject, public AccountStore {
  Q_OBJECT
 public:
  explicit SqlAccountStore(AccountLog log = {}, QObject* parent = nullptr);
  ~SqlAccountStore() override;

  // The table is opened when the server starts listening and closed when it stops.
  bool OpenTable(const settings::DatabaseSettings& settings);
  void CloseTable();
  bool TableOpen() const { return db_.IsOpen(); }
  // Open, and connected again if a statement found the connection lost: before a transaction
  // that its statements must not reconnect in the middle of.
  bool Connected() { return db_.EnsureConnected(); }
  // A caller's own statements failed (or the driver closed the connection): the next
  // Connected() opens it again.
  void MarkBroken() { db_.MarkBroken(); }
  const QString& LastOpenError() const { return db_.LastError(); }
  QSqlDatabase Database() const { return db_.Database(); }

  bool PrepareLogin(const std::string& id, const std::string& password, LoginCheck& check) override;
  bool FinishLogin(const LoginCheck& check, LoginInfo& out) override;
  bool AccountExists(const std::string& id) override;
  bool CreateAccount(const std::string& id, const std::string& password,
                     const std::string& email) override;
  bool ReadCoin(const std::string& id, Money& coin) override;
  // "Fail to update DB:" in the log when a ticket's credit (BelowZero::Kept) is not taken.
  CoinChange AddCoin(const std::string& id, Money amount, BelowZero rule) override;
  void GetNickname(const std::string& id, std::string& nickname) override;
  bool SetNickname(const std::string& id, const std::string& nickname) override;
  bool SetFriendList(const std::string& id, const std::string& list) override;
  bool AddFriendEntry(const std::string& id, const std::string& entry) override;
  bool RemoveFriendEntry(const std::string& id, const std::string& entry) override;
  bool ReplaceFriendEntry(const std::string& id, const std::string& oldEntry,
                          const std::string& newEntry) override;
  RequestKept AddFriendRequest(const std::string& requesterId, const std::string& targetId,
                               size_t share) override;
  std::string TakeFriendRequests(const std::string& id) override;
  bool ReturnFriendRequests(const std::string& id, const std::string& requests) override;

  // With the table closed or the query failing the lines are emptied and the text kept.
  void RefreshUserDirectory() override;
  SharedBytes UserDirectory() const override { return directory_.Text; }
  const std::vector<std::string>& DirectoryLines() const override { return directory_.Lines; }

  // The operator's grid (SqlAccountRows.cpp). Each throws AccountStoreError, with the reason,
  // when the table is closed or the statement fails. Values are written as given: a password
  // typed in clear stays clear until its first login replaces it with its hash.
  AccountRows ReadRows();
  // Writes `values` into the row whose ID is `id`; an ID among them changes the key. A Coin
  // among them is the operator's new balance, stored as an addition: the difference from
  // `shownCoin`, the figure the operator was shown (none: the figure the row holds as the
  // write runs, read in the same transaction), so a charge or refill stored since is kept.
  // Returns the balance then stored, when a Coin was given.
  std::optional<Money> SaveRow(const QString& id, const AccountRowValues& values,
                               std::optional<Money> shownCoin = std::nullopt);
  // A new row needs an ID; the columns not given stay NULL.
  void InsertRow(const AccountRowValues& values);
  // A row already gone is not an error.
  void DeleteRow(const QString& id);
  // The rows of a backup, each written over the row with its ID or added, all or none.
  void RestoreRows(const std::vector<AccountRowValues>& rows);
  // What the Pass column holds for a password given in clear (the login compares the
  // upper-cased password with it).
  static std::string StoredPassword(const std::string& clear);

 signals:
  // A row of the table changed, so the operator's grid can show it.
  void TableChanged();

 private:
  // Throws AccountStoreError when the table is closed or the connection is gone.
  QSqlDatabase Require();
  // One UPDATE of the row `id`, one INSERT: the statements behind SaveRow, InsertRow and
  // RestoreRows. Update returns the rows it changed.
  int UpdateRow(QSqlDatabase db, const QString& id, const AccountRowValues& values);
  // SaveRow's statement when it edits the balance: the other columns and the addition in one
  // UPDATE; the balance it returns, none when the row is absent.
  std::optional<Money> UpdateRowAddingCoin(QSqlDatabase db, const QString& id, const AccountRowValues& others,
                                           Money amount, Money wanted);
  std::optional<Money> SaveRowFromReadCoin(const QString& id, const AccountRowValues& others, Money wanted);
  void AddRow(QSqlDatabase db, const AccountRowValues& values);
  // False when nothing was written: no such row, or the table failed.
  bool WriteColumn(const std::string& id, const char* column, const QVariant& value);
  bool RewriteFriends(const std::string& id, const std::string& entry, const std::string* replacement);
  // Reads one column of the row; false when absent. Throws on database errors.
  bool ReadColumn(const std::string& id, const char* column, QVariant& value);
  void Changed();
  // Runs a prepared statement; throws AccountStoreError with the database's reason.
  void Run(QSqlQuery& q, const char* what);

  AccountLog log_;
  AccountDatabase db_;
  AccountDirectory directory_;
};

}  // namespace zul::accounts
