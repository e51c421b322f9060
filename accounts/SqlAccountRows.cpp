// The operator's grid on VUSERS: the rows read in one statement, each change written in one
// autocommitted statement (a balance set without a figure shown: its read and its addition in
// one transaction). Column names come only from AccountRowColumns; values are bound.
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <algorithm>

#include "accounts/SqlAccountStore.h"
#include "accounts/PasswordHash.h"
#include "common/CaseFold.h"
#include "settings/Latin1.h"

namespace zul::accounts {

namespace {

// Runs `body` in one transaction: rolled back on any failure, which is thrown as `failed` plus
// the database's words.
template <class Body>
void InTransaction(QSqlDatabase db, const char* failed, Body body) {
  if (!db.transaction()) throw AccountStoreError(failed + db.lastError().text().toStdString());
  try {
    body(db);
  } catch (...) {
    db.rollback();
    throw;
  }
  if (!db.commit()) {
    const QString reason = db.lastError().text();
    db.rollback();
    throw AccountStoreError(failed + reason.toStdString());
  }
}

QString Name(int column) { return QString::fromLatin1(AccountRowColumns[column]); }

QString AllColumns() {
  QStringList names;
  for (int c = 0; c < AccountRowColumnCount; ++c) names << Name(c);
  return names.join(QStringLiteral(", "));
}

// The server reads every text of the table as single bytes: a character outside Latin-1
// would come back as "?", so such a value is refused rather than stored.
void CheckColumns(const AccountRowValues& values) {
  for (const auto& [column, value] : values) {
    if (column < 0 || column >= AccountRowColumnCount) throw AccountStoreError("no such column");
    if (value.typeId() == QMetaType::QString && !settings::IsLatin1(value.toString()))
      throw AccountStoreError(std::string("account not written: can not use characters outside Latin-1 in ") +
                              AccountRowColumns[column]);
  }
}

// The balance typed: a figure, else the write is refused rather than taken as 0.
Money WantedCoin(const QVariant& value) {
  bool figure = false;
  if (!value.isNull()) value.toString().trimmed().toDouble(&figure);
  if (!figure) throw AccountStoreError("account not written: Coin is not a figure");
  return MoneyFromColumn(value);
}

}  // namespace

void SqlAccountStore::Run(QSqlQuery& q, const char* what) {
  if (q.exec()) return;
  const QString reason = q.lastError().text();
  db_.MarkBroken();  // as every failed statement: the next operation connects again if need be
  throw AccountStoreError(std::string(what) + ": " + reason.toStdString());
}

AccountRows SqlAccountStore::ReadRows() {
  // The connection's own number policy, so values come back as the grid edits them.
  QSqlQuery q(Require());
  q.setForwardOnly(true);
  q.prepare(QStringLiteral("SELECT %1 FROM VUSERS ORDER BY ID").arg(AllColumns()));
  Run(q, "account table read failed");
  AccountRows out;
  const QSqlRecord columns = q.record();
  for (int c = 0; c < AccountRowColumnCount; ++c) out.Blank.push_back(QVariant(columns.field(c).metaType()));
  while (q.next()) {
    QVariantList row;
    row.reserve(AccountRowColumnCount);
    for (int c = 0; c < AccountRowColumnCount; ++c) row.push_back(q.value(c));
    out.Rows.push_back(std::move(row));
  }
  return out;
}

int SqlAccountStore::UpdateRow(QSqlDatabase db, const QString& id, const AccountRowValues& values) {
  QStringList sets;
  for (const auto& [column, value] : values) sets << Name(column) + QStringLiteral(" = ?");
  QSqlQuery q(db);
  q.prepare(QStringLiteral("UPDATE VUSERS SET %1 WHERE ID = ?").arg(sets.join(QStringLiteral(", "))));
  for (const auto& [column, value] : values) q.addBindValue(value);
  q.addBindValue(id);
  Run(q, "account not written");
  return q.numRowsAffected();
}

void SqlAccountStore::AddRow(QSqlDatabase db, const AccountRowValues& values) {
  const auto id = values.find(AccountRowId);
  if (id == values.end() || id->second.toString().isEmpty())
    throw AccountStoreError("account not written: a new account needs an ID");
  QStringList names, marks;
  for (const auto& [column, value] : values) {
    names << Name(column);
    marks << QStringLiteral("?");
  }
  QSqlQuery q(db);
  q.prepare(QStringLiteral("INSERT INTO VUSERS (%1) VALUES (%2)")
                .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
  for (const auto& [column, value] : values) q.addBindValue(value);
  Run(q, "account not written");
}

std::optional<Money> SqlAccountStore::UpdateRowAddingCoin(QSqlDatabase db, const QString& id,
                                                          const AccountRowValues& others, Money amount,
                                                          Money wanted) {
  QStringList sets;
  for (const auto& [column, value] : others) sets << Name(column) + QStringLiteral(" = ?");
  // Lowering a balance that a charge has lowered since stops at zero (or at the figure typed,
  // when that is below zero).
  sets << QStringLiteral("Coin = %1(COALESCE(Coin, 0) + CAST(? AS NUMERIC), CAST(? AS NUMERIC))")
              .arg(db_.IsPostgres() ? QStringLiteral("GREATEST") : QStringLiteral("MAX"));
  QSqlQuery q(db);
  q.setForwardOnly(true);
  q.setNumericalPrecisionPolicy(QSql::HighPrecision);
  q.prepare(QStringLiteral("UPDATE VUSERS SET %1 WHERE ID = ? RETURNING Coin").arg(sets.join(QStringLiteral(", "))));
  for (const auto& [column, value] : others) q.addBindValue(value);
  q.addBindValue(MoneyToDecimal(amount));
  q.addBindValue(MoneyToDecimal(std::min<Money>(wanted, 0)));
  q.addBindValue(id);
  Run(q, "account not written");
  if (!q.next()) return std::nullopt;
  const Money stored = MoneyFromColumn(q.value(0));
  // SQLite commits the change when the statement is reset.
  q.finish();
  return stored;
}

std::optional<Money> SqlAccountStore::SaveRowFromReadCoin(const QString& id, const AccountRowValues& others,
                                                          Money wanted) {
  std::optional<Money> stored;
  InTransaction(Require(), "account not written: ", [&](QSqlDatabase& db) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    q.prepare(QStringLiteral("SELECT Coin FROM VUSERS WHERE ID = ?"));
    q.addBindValue(id);
    Run(q, "account not written");
    if (q.next()) {
      const Money now = MoneyFromColumn(q.value(0));
      q.finish();
      stored = UpdateRowAddingCoin(db, id, others, wanted - now, wanted);
    }
  });
  return stored;
}

std::optional<Money> SqlAccountStore::SaveRow(const QString& id, const AccountRowValues& values,
                                              std::optional<Money> shownCoin) {
  CheckColumns(values);
  if (values.empty()) return std::nullopt;
  const auto coin = values.find(AccountRowCoin);
  if (coin == values.end()) {
    if (UpdateRow(Require(), id, values) <= 0) throw AccountStoreError("account not written: no account with that ID");
    Changed();
    return std::nullopt;
  }
  const Money wanted = WantedCoin(coin->second);
  AccountRowValues others = values;
  others.erase(AccountRowCoin);
  const std::optional<Money> stored = shownCoin ? UpdateRowAddingCoin(Require(), id, others, wanted - *shownCoin, wanted)
                                                : SaveRowFromReadCoin(id, others, wanted);
  if (!stored) throw AccountStoreError("account not written: no account with that ID");
  Changed();
  return stored;
}

void SqlAccountStore::InsertRow(const AccountRowValues& values) {
  CheckColumns(values);
  AddRow(Require(), values);
  Changed();
}

void SqlAccountStore::RestoreRows(const std::vector<AccountRowValues>& rows) {
  for (const AccountRowValues& values : rows) {
    CheckColumns(values);
    if (values.find(AccountRowId) == values.end()) throw AccountStoreError("account not written: a row without an ID");
  }
  InTransaction(Require(), "accounts not restored: ", [&](QSqlDatabase& db) {
    for (const AccountRowValues& values : rows)
      if (UpdateRow(db, values.at(AccountRowId).toString(), values) <= 0) AddRow(db, values);
  });
  if (!rows.empty()) Changed();
}

std::string SqlAccountStore::StoredPassword(const std::string& clear) { return HashPassword(UpperAZ(clear)); }

void SqlAccountStore::DeleteRow(const QString& id) {
  QSqlQuery q(Require());
  q.prepare(QStringLiteral("DELETE FROM VUSERS WHERE ID = ?"));
  q.addBindValue(id);
  Run(q, "account not deleted");
  if (q.numRowsAffected() > 0) Changed();
}

}  // namespace zul::accounts
