/*
 * Stores refill tickets in one shared table and turns a code into coins at most once, whichever
 * instance it is entered on. CreateTicketTable has to run first; approvals then add rows and
 * redemptions mark them. A null UsedBy means unused, and redemption and listing both go by it.
 * Creation and approval take an advisory lock inside their transaction, while redemption relies on
 * the row lock of its UPDATE. The Coins column holds whole coins, converted to Money only at the
 * credit.
 */
#include "accounts/ClusterTickets.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "accounts/AccountStore.h"
#include "accounts/TicketBatch.h"
#include "settings/Latin1.h"

namespace zul::accounts::cluster {

namespace {

// Has to be the same on every instance, and differs from the lock of the other cluster tables so
// that neither job holds up the other.
constexpr qint64 TicketTableLock = 0x7a756c746b;

// A code with a to z upper-cased and every other byte kept, as the ticket files compare codes.
QString Folded(const char* column) {
  // `column` may also be "?", so a stored code and a bound one pass through the same folding in
  // the database. It goes into the SQL unescaped, so pass only fixed text.
  return QStringLiteral("translate(%1, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')")
      .arg(QLatin1String(column));
}

void Exec(QSqlQuery& q, const char* what) {
  if (!q.exec()) throw AccountStoreError(std::string(what) + ": " + q.lastError().text().toStdString());
}

// Call inside an open transaction: the lock is held until its commit or rollback, which is what
// keeps other instances out of the steps that follow.
void Lock(QSqlDatabase db) {
  QSqlQuery lock(db);
  if (!lock.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(TicketTableLock)))
    throw AccountStoreError("ticket table lock: " + lock.lastError().text().toStdString());
}

void Insert(QSqlDatabase db, const std::string& code, const char* batch, const char* usedBy) {
  QSqlQuery q(db);
  q.prepare(QStringLiteral("INSERT INTO ZUL_TICKETS (Code, Coins, Batch, UsedBy, UsedAt)"
                           " VALUES (?, ?, ?, ?, CASE WHEN ? THEN now() END) ON CONFLICT (Code) DO NOTHING"));
  const auto coins = TicketAmount(code);
  q.addBindValue(settings::FromLatin1(code));
  // A code that names no amount gets a null Coins, which RedeemTicket later reports as NoAmount.
  q.addBindValue(coins ? QVariant(qint64(*coins)) : QVariant(QMetaType(QMetaType::LongLong)));
  q.addBindValue(QString::fromLatin1(batch));
  q.addBindValue(usedBy ? QVariant(QString::fromLatin1(usedBy)) : QVariant(QMetaType(QMetaType::QString)));
  q.addBindValue(usedBy != nullptr);
  Exec(q, "ticket import");
}

}  // namespace

std::optional<TicketImport> CreateTicketTable(QSqlDatabase db, const std::vector<std::string>& tickets,
                                              const std::vector<std::string>& used) {
  if (!db.transaction()) throw AccountStoreError("ticket table: no transaction");
  std::optional<TicketImport> imported;
  try {
    Lock(db);
    QSqlQuery there(db);
    // to_regclass gives null for an unknown table instead of an error, which would abort the
    // transaction. The name is lower case because PostgreSQL folds unquoted names that way.
    if (!there.exec(QStringLiteral("SELECT to_regclass('zul_tickets') IS NOT NULL")) || !there.next())
      throw AccountStoreError("ticket table: " + there.lastError().text().toStdString());
    if (!there.value(0).toBool()) {
      QSqlQuery make(db);
      if (!make.exec(QStringLiteral("CREATE TABLE ZUL_TICKETS (Code VARCHAR(255) PRIMARY KEY, Coins BIGINT,"
                                    " Batch TEXT, UsedBy VARCHAR(255), UsedAt TIMESTAMPTZ)")))
        throw AccountStoreError("ZUL_TICKETS: " + make.lastError().text().toStdString());
      // Set only when this call made the table, so zero counts still differ from no import at all.
      imported = TicketImport{};
      for (const std::string& code : tickets) Insert(db, code, "ticket file", nullptr), ++imported->Tickets;
      // Who used them the files do not say.
      for (const std::string& code : used) Insert(db, code, "ticket file", ""), ++imported->Used;
    }
    // A code is looked up in any letter case; a table made before this gets the index too.
    QSqlQuery index(db);
    if (!index.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS ZUL_TICKETS_FOLDED ON ZUL_TICKETS (%1)").arg(Folded("Code"))))
      throw AccountStoreError("ZUL_TICKETS index: " + index.lastError().text().toStdString());
  } catch (...) {
    db.rollback();
    throw;
  }
  if (!db.commit()) throw AccountStoreError("ticket table: " + db.lastError().text().toStdString());
  return imported;
}

Redemption RedeemTicket(QSqlDatabase db, const std::string& code, const std::string& id,
                        const std::function<std::optional<Money>(Money)>& addCoins) {
  Redemption r;
  if (!db.transaction()) throw AccountStoreError("redemption: no transaction");
  try {
    QSqlQuery use(db);
    // In any letter case, one row: the UPDATE checks UsedBy again once it holds the row, so a
    // redemption racing this one on another instance finds it used.
    use.prepare(QStringLiteral("UPDATE ZUL_TICKETS SET UsedBy = ?, UsedAt = now() WHERE UsedBy IS NULL AND Code ="
                               " (SELECT Code FROM ZUL_TICKETS WHERE %1 = %2 AND UsedBy IS NULL LIMIT 1) RETURNING Coins")
                    .arg(Folded("Code"), Folded("?")));
    use.addBindValue(settings::FromLatin1(id));
    use.addBindValue(settings::FromLatin1(code));
    Exec(use, "ticket use");
    // No row came back: the code is unknown or already used, and the result stays Refused.
    if (!use.next()) {
      db.rollback();
      return r;
    }
    if (use.value(0).isNull()) {
      r.Result = Redemption::NoAmount;
    } else {
      // Three coins become 30,000 counts, as Money has 10,000 to a coin.
      r.Credit = Money(use.value(0).toLongLong()) * OneCoin;
      // Ends the UPDATE's result before addCoins works on the same connection.
      use.finish();
      const std::optional<Money> balance = addCoins(r.Credit);
      if (!balance) throw AccountStoreError("ticket credit not stored");
      r.Balance = *balance;
      r.Result = Redemption::Credited;
    }
  } catch (...) {
    db.rollback();
    throw;
  }
  if (!db.commit()) throw AccountStoreError("redemption: " + db.lastError().text().toStdString());
  return r;
}

// Unused rows have a null UsedAt and used rows a null CASE value, so one ORDER BY sorts the first
// by folded code and the second by time. The final Code settles ties, such as imported used rows,
// which share one now().
TicketRows ReadTickets(QSqlDatabase db) {
  TicketRows rows;
  QSqlQuery q(db);
  q.setForwardOnly(true);
  // The "C" collation: the same order on every instance, whatever the database's locale.
  if (!q.exec(QStringLiteral("SELECT Code, UsedBy IS NOT NULL FROM ZUL_TICKETS ORDER BY UsedBy IS NOT NULL,"
                             " CASE WHEN UsedBy IS NULL THEN %1 END COLLATE \"C\", UsedAt, Code COLLATE \"C\"")
                  .arg(Folded("Code"))))
    throw AccountStoreError("ticket list: " + q.lastError().text().toStdString());
  while (q.next()) (q.value(1).toBool() ? rows.Used : rows.Tickets).push_back(settings::ToLatin1(q.value(0).toString()));
  return rows;
}

TicketApproval ApproveTickets(QSqlDatabase db, const std::vector<std::string>& codes, const std::string& builtinCode,
                              const QString& batch) {
  TicketApproval a;
  if (!db.transaction()) throw AccountStoreError("ticket approval: no transaction");
  try {
    // The primary key stops only an exact repeat; without the lock two instances could each pass
    // NOT EXISTS and add "ab1" and "AB1".
    Lock(db);
    for (const std::string& code : codes) {
      if (code.empty() || (!builtinCode.empty() && code == builtinCode)) {
        ++a.Skipped;
        continue;
      }
      QSqlQuery add(db);
      add.prepare(QStringLiteral("INSERT INTO ZUL_TICKETS (Code, Coins, Batch) SELECT ?, ?, ?"
                                 " WHERE NOT EXISTS (SELECT 1 FROM ZUL_TICKETS WHERE %1 = %2)"
                                 " ON CONFLICT (Code) DO NOTHING")
                      .arg(Folded("Code"), Folded("?")));
      const auto coins = TicketAmount(code);
      add.addBindValue(settings::FromLatin1(code));
      add.addBindValue(coins ? QVariant(qint64(*coins)) : QVariant(QMetaType(QMetaType::LongLong)));
      add.addBindValue(batch);
      add.addBindValue(settings::FromLatin1(code));
      Exec(add, "ticket approval");
      // A batch of "ab1" and "AB1" ends with one added and one skipped, as the second INSERT sees
      // the first's row in the same transaction.
      if (add.numRowsAffected() > 0) ++a.Added;
      else ++a.Skipped;
    }
  } catch (...) {
    db.rollback();
    throw;
  }
  if (!db.commit()) throw AccountStoreError("ticket approval: " + db.lastError().text().toStdString());
  return a;
}

}  // namespace zul::accounts::cluster
