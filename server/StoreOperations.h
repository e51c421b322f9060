#pragma once
// The operator's operations on the stores, typed: the account table and the record-file
// accounts, the refill tickets, the card orders and the prices. Each runs on the store
// thread in order with every other request and answers in the main thread; an error is the
// text of what the store threw (never empty), with nothing changed. The console's windows
// and the control socket reach the stores through these calls only.
#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AccountRows.h"
#include "accounts/OrderStore.h"
#include "common/Money.h"

namespace zul::state {
class ServerState;
}

namespace zul::server {

class AccountStoreThread;
class Billing;
class ClusterEvents;
class CoinChanges;

struct TableSnapshot {
  bool Open = false;
  accounts::AccountRows Rows;
};

// A record-file command's message and the accounts as it left them.
struct FileAccountsAnswer {
  struct Account {
    QString Id;
    QString Nickname;
  };
  QString Message;
  std::vector<Account> List;
  bool Missing = false;  // a delete found no account with that id
};

struct TicketLists {
  std::vector<std::string> Tickets, Used;
};

struct TicketApproval {
  int Added = 0;
  int Skipped = 0;
};

struct OrderList {
  bool Open = false;
  std::vector<accounts::OrderRow> Rows;
};

class StoreOperations : public QObject {
  Q_OBJECT
 public:
  template <class T>
  using Answer = std::function<void(T result, const QString& error)>;
  using Done = std::function<void(const QString& error)>;

  // `billing` may be null where no prices are set (tests of other windows).
  explicit StoreOperations(AccountStoreThread& stores, Billing* billing = nullptr,
                           QObject* parent = nullptr);
  // Where a balance the operator stored reaches a user on line; without it none is told.
  void TellOnlineUsers(const state::ServerState& state, CoinChanges& coins);

  // In cluster mode the refill tickets are the shared table's, not the ticket files'.
  void SetCluster(const ClusterEvents* cluster) { cluster_ = cluster; }

  // The account table (service mode).
  void ReadTable(Answer<TableSnapshot> answer);
  void InsertTableRow(accounts::AccountRowValues values, Done done);
  void SaveTableRow(QString id, accounts::AccountRowValues values, Done done);
  // A Coin among `values` is the operator's new balance, added as its difference from
  // `shownCoin` (accounts::SqlAccountStore::SaveRow); `saved` gets the balance then stored,
  // which the record of the user on line under the row's id takes too.
  void SaveTableRow(QString id, accounts::AccountRowValues values, std::optional<Money> shownCoin,
                    Answer<std::optional<Money>> saved);
  void DeleteTableRow(QString id, Done done);
  // A new row with its password stored as the login checks it; refused when the id exists.
  void AddTableAccount(QString id, std::string password, QString nickname, Done done);
  void SetTablePassword(QString id, std::string password, Done done);
  // Every row's grid columns, one JSON object a line, written atomically, owner-only; a
  // restore writes each row of such a file over the row with its id (or adds it), all or none.
  void BackupTable(QString path, Done done);
  void RestoreTable(QString path, Answer<int> restored);

  // The record-file accounts (package mode), with the console's rules and messages.
  void ListFileAccounts(Answer<FileAccountsAnswer> answer);
  void AddFileAccount(QString id, QString password, QString nickname, Answer<FileAccountsAnswer> answer);
  // An empty password keeps the stored one.
  void ModifyFileAccount(QString id, QString password, QString nickname, Answer<FileAccountsAnswer> answer);
  // By its id exactly as listed.
  void DeleteFileAccount(std::string id, Answer<FileAccountsAnswer> answer);
  void BackupFileAccounts(QString path, Answer<FileAccountsAnswer> answer);
  void RestoreFileAccounts(QString path, Answer<FileAccountsAnswer> answer);

  // The refill tickets: the ticket files, or in cluster mode the table every instance redeems from.
  void ReadTickets(Answer<TicketLists> answer);
  void ApproveTickets(std::vector<std::string> codes, Answer<TicketApproval> answer);
  // A batch as a text file (each code followed by CR LF), and back. `ownerOnly`: a file only
  // the server's user may read.
  void SaveTicketFile(QString path, std::vector<std::string> codes, Done done, bool ownerOnly = false);
  void LoadTicketFile(QString path, Answer<std::vector<std::string>> answer);

  // The card orders (service mode).
  void ReadOrders(Answer<OrderList> answer);
  void ExportOrders(QString path, Done done);
  void ConfirmOrder(qint64 serial, Done done);

  // The four prices in coins apply at once; `stored(ok)` once the price store is written.
  void SetPrices(const std::array<float, 4>& coins, std::function<void(bool stored)> stored);
  // Stored first; they apply only once stored.
  void StorePrices(const std::array<float, 4>& coins, std::function<void(bool stored)> stored);

 signals:
  void tableChanged();
  void ticketsChanged();
  void ordersChanged();

 private:
  AccountStoreThread& stores_;
  Billing* billing_;
  const ClusterEvents* cluster_ = nullptr;
  const state::ServerState* online_ = nullptr;
  CoinChanges* coins_ = nullptr;
};

// The text of a store thread's failure.
QString ErrorText(const std::exception_ptr& error);

}  // namespace zul::server
