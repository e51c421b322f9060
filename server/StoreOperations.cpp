/*
 * Carries out the work on the account table, the file accounts, the tickets and the orders on the
 * store thread, and brings each outcome back to the main thread. A method wraps its work in a
 * lambda and passes it to Request or FileCommand, which post it. The lambdas own copies of their
 * arguments, since the method has returned by the time they run. Whatever the work throws arrives
 * as the callback's error text, and an empty text means success. Price changes take another path,
 * through Billing.
 */
#include "server/StoreOperations.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <memory>
#include <stdexcept>

#include "accounts/AccountStore.h"
#include "accounts/AtomicFile.h"
#include "accounts/ClusterTickets.h"
#include "accounts/FileAccountStore.h"
#include "accounts/SqlAccountStore.h"
#include "accounts/TicketStore.h"
#include "server/AccountStoreThread.h"
#include "server/Billing.h"
#include "server/ClusterEvents.h"
#include "server/CoinChanges.h"
#include "settings/Latin1.h"
#include "state/ServerState.h"

namespace zul::server {

using accounts::AccountRowValues;
using accounts::FileAccountStore;
using settings::FromLatin1;
using settings::ToLatin1;

// Rethrowing is the way to look inside an exception_ptr. The text is never empty: a null pointer,
// an empty what() and a type outside std::exception all give "Unknown error". Callers depend on
// this, because they read an empty error as success.
QString ErrorText(const std::exception_ptr& error) {
  if (!error) return QStringLiteral("Unknown error");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const QString text = QString::fromLocal8Bit(e.what());
    return text.isEmpty() ? QStringLiteral("Unknown error") : text;
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

namespace {

// `ask(AccountStores&)` on the store thread; its result and error in the main thread.
template <class R, class Ask>
void Request(AccountStoreThread& stores, Ask ask, StoreOperations::Answer<R> answer) {
  // Shared by the two lambdas: the store thread fills it, then the main thread moves it out. If
  // the work throws, it keeps its default value, so a failed RestoreTable answers 0 together with
  // the error text. Callers must look at the error before the value.
  auto result = std::make_shared<R>();
  stores.Post([ask = std::move(ask), result](AccountStores& s) mutable { *result = ask(s); },
              [result, answer = std::move(answer)](std::exception_ptr e) {
                if (answer) answer(std::move(*result), e ? ErrorText(e) : QString());
              });
}

template <class Ask>
void Request(AccountStoreThread& stores, Ask ask, StoreOperations::Done done) {
  // The form for work without a result: only the error text comes back. An empty callback is
  // allowed, and the work is done all the same.
  stores.Post(std::move(ask), [done = std::move(done)](std::exception_ptr e) {
    if (done) done(e ? ErrorText(e) : QString());
  });
}

// The shared database's connection, for the cluster's ticket table.
QSqlDatabase ClusterDatabase(AccountStores& s) {
  // Throwing here ends the whole request, and the caller gets this text as its error.
  if (!s.Table->Connected()) throw accounts::AccountStoreError("account table not connected");
  return s.Table->Database();
}

template <class Command>
void FileCommand(AccountStoreThread& stores, Command command,
                 StoreOperations::Answer<FileAccountsAnswer> answer) {
  Request<FileAccountsAnswer>(
      stores,
      [command = std::move(command)](AccountStores& s) mutable {
        FileAccountsAnswer a;
        // The command runs before the list is read, so the answer shows the accounts as they stand
        // afterwards, also when the command only returned a message. An exception leaves the
        // caller with an empty list and the error text.
        a.Message = command(*s.File, a);
        for (const FileAccountStore::Item& item : s.File->Items())
          a.List.push_back({FromLatin1(item.Text), FromLatin1(item.Record->Nickname)});
        return a;
      },
      std::move(answer));
}

}  // namespace

StoreOperations::StoreOperations(AccountStoreThread& stores, Billing* billing, QObject* parent)
    : QObject(parent), stores_(stores), billing_(billing) {
  // Changes announced by the store thread object are passed on as this object's own signals, so
  // listeners need not know that object.
  connect(&stores, &AccountStoreThread::tableChanged, this, &StoreOperations::tableChanged);
  connect(&stores, &AccountStoreThread::ticketsChanged, this, &StoreOperations::ticketsChanged);
  connect(&stores, &AccountStoreThread::ordersChanged, this, &StoreOperations::ordersChanged);
}

void StoreOperations::ReadTable(Answer<TableSnapshot> answer) {
  Request<TableSnapshot>(
      stores_,
      [](AccountStores& s) {
        TableSnapshot got;
        got.Open = s.Table->TableOpen();
        // A closed table is an ordinary answer, with Open false and no rows, not an error.
        if (got.Open) got.Rows = s.Table->ReadRows();
        return got;
      },
      std::move(answer));
}

void StoreOperations::InsertTableRow(AccountRowValues values, Done done) {
  Request(stores_, [values = std::move(values)](AccountStores& s) { s.Table->InsertRow(values); }, std::move(done));
}

// Keeps plain pointers, so both objects must outlive the saves still under way. A save takes the
// pointers at the moment it is requested; one requested before this call tells nobody on line.
void StoreOperations::TellOnlineUsers(const state::ServerState& state, CoinChanges& coins) {
  online_ = &state;
  coins_ = &coins;
}

void StoreOperations::SaveTableRow(QString id, AccountRowValues values, Done done) {
  // Passes no shown coin, and drops the coin that comes back; only the error reaches the caller.
  SaveTableRow(std::move(id), std::move(values), std::nullopt,
               [done = std::move(done)](std::optional<Money>, const QString& error) {
                 if (done) done(error);
               });
}

void StoreOperations::SaveTableRow(QString id, AccountRowValues values, std::optional<Money> shownCoin,
                                   Answer<std::optional<Money>> saved) {
  // The save may rename the row, so the user on line is looked up under the new id: saving "anna"
  // with the id column set to "anne" looks for "anne". It is worked out here because `values` is
  // moved into the lambda below.
  const auto newId = values.find(accounts::AccountRowId);
  const std::string rowId = ToLatin1(newId == values.end() ? id : newId->second.toString());
  Request<std::optional<Money>>(
      stores_,
      [id, values = std::move(values), shownCoin](AccountStores& s) { return s.Table->SaveRow(id, values, shownCoin); },
      [online = online_, coins = coins_, rowId, saved = std::move(saved)](std::optional<Money> coin,
                                                                          const QString& error) {
        // Runs in the main thread, where the list of users on line may be read. TellOnlineUsers
        // sets both pointers together, so testing `coins` covers `online` too. Without a coin from
        // SaveRow, or with the user not on line, there is nobody to tell.
        if (coin && coins)
          if (const state::OnlineUser* user = online->WalkOnline(rowId)) coins->Stored(user->Slot, rowId, *coin);
        if (saved) saved(coin, error);
      });
}

void StoreOperations::DeleteTableRow(QString id, Done done) {
  Request(stores_, [id](AccountStores& s) { s.Table->DeleteRow(id); }, std::move(done));
}

void StoreOperations::AddTableAccount(QString id, std::string password, QString nickname, Done done) {
  Request(
      stores_,
      [id, password = std::move(password), nickname](AccountStores& s) {
        // The check and the insert are one piece of work on the store thread, so no other request
        // of this server comes between them.
        if (s.Table->AccountExists(ToLatin1(id))) throw accounts::AccountStoreError("ID Already Exist");
        const std::string stored = accounts::SqlAccountStore::StoredPassword(password);
        // An empty result means the hashing failed. Stopping here keeps an account from being
        // written with an empty password.
        if (stored.empty()) throw accounts::AccountStoreError("account not written: the password cannot be hashed");
        AccountRowValues values{{accounts::AccountRowId, id},
                                {accounts::AccountRowPass, FromLatin1(stored)},
                                {accounts::AccountRowCoin, QStringLiteral("0")}};
        // An empty nickname leaves the column out of the insert instead of writing an empty text.
        if (!nickname.isEmpty()) values[accounts::AccountRowNickname] = nickname;
        s.Table->InsertRow(values);
      },
      std::move(done));
}

void StoreOperations::SetTablePassword(QString id, std::string password, Done done) {
  Request(
      stores_,
      [id, password = std::move(password)](AccountStores& s) {
        const std::string stored = accounts::SqlAccountStore::StoredPassword(password);
        if (stored.empty()) throw accounts::AccountStoreError("account not written: the password cannot be hashed");
        // Only the password column is handed over. As in AddTableAccount, a failed hash has
        // already ended the work, so the stored password stays as it was.
        s.Table->SaveRow(id, {{accounts::AccountRowPass, FromLatin1(stored)}});
      },
      std::move(done));
}

void StoreOperations::BackupTable(QString path, Done done) {
  Request(
      stores_,
      [path](AccountStores& s) {
        if (!s.Table->TableOpen()) throw accounts::AccountStoreError("account table not open");
        QByteArray text;
        // Each row becomes one JSON object on a line of its own, keyed by column name. Compact
        // JSON has no line breaks and escapes those inside values, which lets RestoreTable split
        // the file at '\n'. A row shorter than the column list just gives fewer keys.
        for (const QVariantList& row : s.Table->ReadRows().Rows) {
          QJsonObject o;
          for (int c = 0; c < accounts::AccountRowColumnCount && c < row.size(); ++c)
            o.insert(QString::fromLatin1(accounts::AccountRowColumns[c]), QJsonValue::fromVariant(row[c]));
          text += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        }
        // Written only once the whole text is complete, so a failed read leaves an earlier backup
        // untouched. The file is for its owner alone because the rows include the password column.
        accounts::ReplaceFile(path, text, accounts::OwnerOnly);
      },
      std::move(done));
}

void StoreOperations::RestoreTable(QString path, Answer<int> restored) {
  Request<int>(
      stores_,
      [path](AccountStores& s) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
          throw std::runtime_error(("Can not read the backup file: " + path + " : " + f.errorString()).toStdString());
        std::vector<AccountRowValues> rows;
        int line = 0;
        for (const QByteArray& bytes : f.readAll().split('\n')) {
          // Blank lines are counted too, so the number in the message matches the one an editor
          // shows. The line break after the last row yields an empty piece, which is skipped: a
          // backup of two rows splits into three pieces and restores 2.
          ++line;
          if (bytes.trimmed().isEmpty()) continue;
          const QJsonDocument doc = QJsonDocument::fromJson(bytes);
          if (!doc.isObject())
            throw std::runtime_error(
                QStringLiteral("The backup file is damaged, nothing restored: %1 line %2").arg(path).arg(line).toStdString());
          AccountRowValues values;
          const QJsonObject o = doc.object();
          for (int c = 0; c < accounts::AccountRowColumnCount; ++c) {
            const auto it = o.find(QString::fromLatin1(accounts::AccountRowColumns[c]));
            // A column the object lacks stays out of `values`, which is not the same as being
            // there with a null.
            if (it != o.end()) values[c] = it->toVariant();
          }
          rows.push_back(std::move(values));
        }
        // An empty or all-blank file ends here, so RestoreRows is never called without rows.
        if (rows.empty()) throw std::runtime_error(("The backup file holds no user account: " + path).toStdString());
        s.Table->RestoreRows(rows);
        return static_cast<int>(rows.size());
      },
      std::move(restored));
}

void StoreOperations::ListFileAccounts(Answer<FileAccountsAnswer> answer) {
  // The command does nothing; the list that FileCommand reads afterwards is the answer.
  FileCommand(stores_, [](FileAccountStore&, FileAccountsAnswer&) { return QString(); }, std::move(answer));
}

void StoreOperations::AddFileAccount(QString id, QString password, QString nickname,
                                     Answer<FileAccountsAnswer> answer) {
  FileCommand(
      stores_,
      [id, password, nickname](FileAccountStore& a, FileAccountsAnswer&) { return a.AddAccount(id, password, nickname); },
      std::move(answer));
}

void StoreOperations::ModifyFileAccount(QString id, QString password, QString nickname,
                                        Answer<FileAccountsAnswer> answer) {
  FileCommand(
      stores_,
      [id, password, nickname](FileAccountStore& a, FileAccountsAnswer&) {
        return a.ModifyAccount(id, password, nickname);
      },
      std::move(answer));
}

void StoreOperations::DeleteFileAccount(std::string id, Answer<FileAccountsAnswer> answer) {
  FileCommand(
      stores_,
      [id](FileAccountStore& a, FileAccountsAnswer& out) {
        // DeleteAccount takes a place in the list, not an id. The place is looked up in the same
        // piece of work that deletes, so it cannot go stale in between. The id must match exactly,
        // letter case included.
        const auto& items = a.Items();
        for (size_t i = 0; i < items.size(); ++i)
          if (items[i].Text == id) return a.DeleteAccount(static_cast<int>(i));
        // Lets the caller tell an unknown id from a deletion, since the message is empty here.
        out.Missing = true;
        return QString();
      },
      std::move(answer));
}

void StoreOperations::BackupFileAccounts(QString path, Answer<FileAccountsAnswer> answer) {
  FileCommand(
      stores_, [path](FileAccountStore& a, FileAccountsAnswer&) { return a.MakeBackup(path); }, std::move(answer));
}

void StoreOperations::RestoreFileAccounts(QString path, Answer<FileAccountsAnswer> answer) {
  FileCommand(
      stores_, [path](FileAccountStore& a, FileAccountsAnswer&) { return a.RestoreBackup(path); }, std::move(answer));
}

void StoreOperations::ReadTickets(Answer<TicketLists> answer) {
  Request<TicketLists>(
      stores_,
      [shared = cluster_ && cluster_->Active()](AccountStores& s) {
        if (!shared) return TicketLists{s.Tickets->Tickets(), s.Tickets->Used()};
        accounts::cluster::TicketRows rows = accounts::cluster::ReadTickets(ClusterDatabase(s));
        return TicketLists{std::move(rows.Tickets), std::move(rows.Used)};
      },
      std::move(answer));
}

void StoreOperations::ApproveTickets(std::vector<std::string> codes, Answer<TicketApproval> answer) {
  // The name is taken here so that the store thread never touches the cluster object. An empty
  // name also serves as the sign that this server keeps its own tickets.
  const QString instance = cluster_ && cluster_->Active() ? cluster_->Instance() : QString();
  Request<TicketApproval>(
      stores_,
      [codes = std::move(codes), instance](AccountStores& s) {
        if (instance.isEmpty()) {
          const accounts::TicketStore::Approval a = s.Tickets->Approve(codes);
          return TicketApproval{a.Added, a.Skipped};
        }
        // Both places are filled by one arg() call, so a percent sign and digit inside the
        // instance name are not taken for a place to fill. The time is UTC, which makes batches
        // from different instances comparable.
        const QString batch = QStringLiteral("approved on %1 at %2")
                                  .arg(instance, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        const auto a = accounts::cluster::ApproveTickets(ClusterDatabase(s), codes, s.Tickets->BuiltinCode(), batch);
        return TicketApproval{a.Added, a.Skipped};
      },
      std::move(answer));
}

void StoreOperations::SaveTicketFile(QString path, std::vector<std::string> codes, Done done, bool ownerOnly) {
  Request(
      stores_,
      [path, bytes = accounts::TicketFileBytes(codes), ownerOnly](AccountStores&) {
        if (ownerOnly) accounts::ReplaceFile(path, bytes, accounts::OwnerOnly);
        else accounts::ReplaceFile(path, bytes);
      },
      std::move(done));
}

void StoreOperations::LoadTicketFile(QString path, Answer<std::vector<std::string>> answer) {
  Request<std::vector<std::string>>(
      stores_,
      [path](AccountStores&) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
          throw std::runtime_error(
              QStringLiteral("Cannot open file \"%1\". %2").arg(path, f.errorString()).toStdString());
        // Only reads the codes and hands them back; nothing is approved until ApproveTickets is
        // called with them.
        return accounts::TicketFileCodes(f.readAll());
      },
      std::move(answer));
}

void StoreOperations::ReadOrders(Answer<OrderList> answer) {
  Request<OrderList>(
      stores_,
      [](AccountStores& s) {
        OrderList got;
        // As with the account table, a closed order store gives Open false and no rows, without an
        // error.
        if (!s.Orders->IsOpen()) return got;
        got.Rows = s.Orders->Rows();
        got.Open = true;
        return got;
      },
      std::move(answer));
}

void StoreOperations::ExportOrders(QString path, Done done) {
  Request(stores_, [path](AccountStores& s) { s.Orders->Export(path); }, std::move(done));
}

void StoreOperations::ConfirmOrder(qint64 serial, Done done) {
  Request(stores_, [serial](AccountStores& s) { s.Orders->Confirm(serial); }, std::move(done));
}

void StoreOperations::SetPrices(const std::array<float, 4>& coins, std::function<void(bool stored)> stored) {
  // Without a Billing object the answer is false, and it comes before this method returns.
  // Otherwise the callback is handed to Billing, which also gets the store thread.
  if (!billing_) {
    if (stored) stored(false);
    return;
  }
  billing_->SetPrices(coins[0], coins[1], coins[2], coins[3], stores_, std::move(stored));
}

void StoreOperations::StorePrices(const std::array<float, 4>& coins, std::function<void(bool stored)> stored) {
  // The same rule as in SetPrices: without Billing nothing is stored, and the callback hears false
  // at once.
  if (!billing_) {
    if (stored) stored(false);
    return;
  }
  billing_->StorePrices(coins[0], coins[1], coins[2], coins[3], stores_, std::move(stored));
}

}  // namespace zul::server
