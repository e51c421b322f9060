#pragma once
// The card orders: the table ORDERDB beside VUSERS, on the account table's connection (so
// it lives on the store thread with it), opened and closed with the account table. The
// card number is sealed with the order key before it reaches the table and is opened only
// for the operator's window and the export.
#include <QDate>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AccountLog.h"
#include "accounts/CardNumberKey.h"
#include "accounts/CreditOrder.h"
#include "common/Money.h"

namespace zul::accounts {

class SqlAccountStore;

// One row as the operator sees it, the number opened (empty when the key cannot open it).
struct OrderRow {
  qint64 Serial = 0;
  std::string Id;
  std::string Card;
  QString Date;  // YYYY-MM-DD
  Money Amount = 0;
  std::string Number;
  std::string CardHolder;
  std::optional<bool> Confirmed;  // left empty by the server
  std::string Expiry;
};

class OrderStore : public QObject {
  Q_OBJECT
 public:
  // `day` is written into every order: the day the server started.
  OrderStore(SqlAccountStore& table, QString keyFile, QDate day, AccountLog log = {},
             QObject* parent = nullptr);

  // After the account table opened: creates ORDERDB when absent. False (reason in
  // LastError) when the table is not open or cannot be made.
  bool Open();
  void Close();
  bool IsOpen() const;
  const QString& LastError() const { return lastError_; }

  // Stores one row and, in the same transaction, its credit (`credit` is given the amount
  // and says whether the credit was stored; none: the row alone). The amount, or 0 when
  // nothing was stored (table closed, no order key, the credit not taken): an order is never
  // kept without its coins.
  Money AddCreditOrder(const CreditOrder& order, const std::function<bool(Money)>& credit = {});

  // Every row in order of Serial. Throws AccountStoreError while the table is closed or the
  // query fails.
  std::vector<OrderRow> Rows();
  // One line per row, every column (Serial, ID, Card, Date, Amount, Number, CardHolder,
  // Confirmed, Expireddate) followed by a TAB; written owner-only. Throws AccountStoreError
  // or FileWriteError.
  void Export(const QString& path);
  // Marks the order as seen to by the operator. Throws AccountStoreError while the table is
  // closed, for a serial no row has, or when the row cannot be written.
  void Confirm(qint64 serial);

 signals:
  void Changed();

 private:
  SqlAccountStore& table_;
  CardNumberKey key_;
  QString day_;
  AccountLog log_;
  bool open_ = false;
  QString lastError_;
};

}  // namespace zul::accounts
