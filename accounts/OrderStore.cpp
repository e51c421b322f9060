/*
 * Stores card orders in ORDERDB over the account table's connection and reads them back for
 * listing and export. An order's number is sealed first, then its row and credit are written in
 * one transaction, and Changed is emitted only after the commit. Rows unseals the numbers, and
 * Export builds its text from Rows. Orders are neither stored nor read until Open has succeeded;
 * after that IsOpen also follows the account table, so closing that table closes the orders too.
 */
#include "accounts/OrderStore.h"

#include <QSqlError>
#include <QSqlQuery>

#include "accounts/AccountDatabase.h"
#include "accounts/AccountStore.h"
#include "accounts/AccountTexts.h"
#include "accounts/AtomicFile.h"
#include "accounts/SqlAccountStore.h"
#include "settings/Latin1.h"

namespace zul::accounts {

using settings::FromLatin1;
using settings::ToLatin1;

namespace {

// Confirmed has no default and the insert leaves it out, so a new order holds NULL there until
// Confirm sets it.
const char* const SqliteOrders =
    "CREATE TABLE IF NOT EXISTS ORDERDB ("
    " Serial INTEGER PRIMARY KEY AUTOINCREMENT, ID TEXT, Card TEXT, Date TEXT, Amount NUMERIC,"
    " Number TEXT, CardHolder TEXT, Confirmed BOOLEAN, Expireddate TEXT)";
const char* const PostgresOrders =
    "CREATE TABLE IF NOT EXISTS ORDERDB ("
    " Serial BIGSERIAL PRIMARY KEY, ID VARCHAR(50), Card VARCHAR(50), Date VARCHAR(10),"
    " Amount NUMERIC(19,4), Number TEXT, CardHolder VARCHAR(50), Confirmed BOOLEAN,"
    " Expireddate VARCHAR(10))";

std::string Text(const QVariant& v) { return v.isNull() ? std::string() : ToLatin1(v.toString()); }

}  // namespace

OrderStore::OrderStore(SqlAccountStore& table, QString keyFile, QDate day, AccountLog log,
                       QObject* parent)
    : QObject(parent),
      table_(table),
      key_(std::move(keyFile)),
      day_(day.toString(Qt::ISODate)),
      log_(std::move(log)) {}

bool OrderStore::Open() {
  // Cleared first, so a failed reopening leaves the store closed.
  open_ = false;
  if (!table_.TableOpen()) {
    lastError_ = QStringLiteral("account table not open");
    return false;
  }
  const bool postgres = table_.Database().driverName() == QLatin1String("QPSQL");
  if (!AccountDatabase::CreateTable(table_.Database(), "ORDERDB",
                                    postgres ? PostgresOrders : SqliteOrders, lastError_))
    return false;
  open_ = true;
  emit Changed();
  return true;
}

void OrderStore::Close() {
  open_ = false;
  emit Changed();
}

bool OrderStore::IsOpen() const { return open_ && table_.TableOpen(); }

Money OrderStore::AddCreditOrder(const CreditOrder& order, const std::function<bool(Money)>& credit) {
  if (!IsOpen()) return 0;
  // Sealed before the transaction begins, so an unusable key refuses the order without touching
  // the database.
  const std::string sealed = key_.Seal(order.Number);
  if (sealed.empty()) {
    const QString line = QStringLiteral("Order key unusable, order refused : ") + key_.Error();
    log_.ToView(line);
    log_.ToLive(line.toLatin1() + "\r\n");
    return 0;
  }
  if (!table_.Connected()) return 0;
  QSqlDatabase db = table_.Database();
  if (!db.transaction()) return 0;
  bool stored = false;
  {
    // The inner block destroys the query before the commit or rollback below.
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT INTO ORDERDB (ID, Card, Date, Amount, Number, CardHolder, Expireddate)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(FromLatin1(order.Id));
    q.addBindValue(FromLatin1(order.Card));
    q.addBindValue(day_);
    q.addBindValue(MoneyToDecimal(order.Amount));
    q.addBindValue(QString::fromLatin1(sealed.c_str()));
    q.addBindValue(FromLatin1(order.CardHolder));
    q.addBindValue(FromLatin1(order.Expiry));
    stored = q.exec();
  }
  // The row and its coins are stored together or not at all.
  if (!stored || (credit && !credit(order.Amount)) || !db.commit()) {
    // Reached from a failed insert (`credit` is then not called), a refused credit or a failed
    // commit. `credit` must write over this same connection, or the rollback cannot take its
    // change back.
    db.rollback();
    return 0;
  }
  emit Changed();
  return order.Amount;
}

std::vector<OrderRow> OrderStore::Rows() {
  if (!IsOpen()) throw AccountStoreError("order table not open");
  QSqlQuery q(table_.Database());
  q.setForwardOnly(true);
  // Asks the driver for numeric values as text, so that amounts do not lose digits by passing
  // through a double.
  q.setNumericalPrecisionPolicy(QSql::HighPrecision);
  if (!q.exec(QStringLiteral("SELECT Serial, ID, Card, Date, Amount, Number, CardHolder, Confirmed,"
                             " Expireddate FROM ORDERDB ORDER BY Serial")))
    throw AccountStoreError("order table read failed");
  std::vector<OrderRow> rows;
  while (q.next()) {
    OrderRow r;
    r.Serial = q.value(0).toLongLong();
    r.Id = Text(q.value(1));
    r.Card = Text(q.value(2));
    r.Date = q.value(3).toString();
    r.Amount = MoneyFromColumn(q.value(4));
    r.Number = key_.Unseal(Text(q.value(5))).value_or(std::string());
    r.CardHolder = Text(q.value(6));
    if (!q.value(7).isNull()) r.Confirmed = q.value(7).toBool();
    r.Expiry = Text(q.value(8));
    rows.push_back(std::move(r));
  }
  return rows;
}

void OrderStore::Confirm(qint64 serial) {
  if (!IsOpen()) throw AccountStoreError("order table not open");
  QSqlQuery q(table_.Database());
  q.prepare(QStringLiteral("UPDATE ORDERDB SET Confirmed = ? WHERE Serial = ?"));
  q.addBindValue(true);
  q.addBindValue(serial);
  if (!q.exec()) throw AccountStoreError("order not confirmed: " + q.lastError().text().toStdString());
  // For an unknown serial the update itself succeeds and just changes no row. Confirming an order
  // twice is no error, as its row still matches.
  if (q.numRowsAffected() <= 0) throw AccountStoreError("no order with serial " + std::to_string(serial));
  emit Changed();
}

void OrderStore::Export(const QString& path) {
  // The text is complete before the file is touched, so an exception from Rows leaves an existing
  // export as it was.
  std::string text;
  for (const OrderRow& r : Rows()) {
    for (const std::string& field :
         {std::to_string(r.Serial), r.Id, r.Card, ToLatin1(r.Date),
          CoinText(r.Amount), r.Number, r.CardHolder,
          std::string(r.Confirmed ? (*r.Confirmed ? "True" : "False") : ""), r.Expiry}) {
      text += field;
      // The last field gets its TAB too: a row has nine, and an order not yet confirmed shows an
      // empty field between two of them.
      text += '\t';
    }
    text += "\r\n";
  }
  ReplaceFile(path, QByteArray::fromStdString(text), OwnerOnly);
}

}  // namespace zul::accounts
