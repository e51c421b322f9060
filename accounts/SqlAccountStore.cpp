// The account store on the account table VUSERS. Every lookup is an exact
// match on the primary key; every change is one autocommitted statement, so it is durable
// when the operation returns.
#include "accounts/SqlAccountStore.h"

#include <QSqlError>
#include <QSqlQuery>

#include "accounts/AccountTexts.h"
#include "accounts/PasswordHash.h"
#include "common/CaseFold.h"
#include "common/LineText.h"
#include "settings/Latin1.h"

namespace zul::accounts {

using settings::FromLatin1;
using settings::ToLatin1;

namespace {
QString Column(const char* name) { return QString::fromLatin1(name); }
// NULL and the empty text both come out as an empty string, so callers can not tell them apart.
std::string Text(const QVariant& v) { return v.isNull() ? std::string() : ToLatin1(v.toString()); }
}  // namespace

SqlAccountStore::SqlAccountStore(AccountLog log, QObject* parent)
    : QObject(parent), log_(std::move(log)) {}

SqlAccountStore::~SqlAccountStore() = default;

// Listeners are told even when opening failed, since whatever table was shown before may no longer
// be the current one.
bool SqlAccountStore::OpenTable(const settings::DatabaseSettings& settings) {
  const bool ok = db_.Open(settings);
  Changed();
  return ok;
}

void SqlAccountStore::CloseTable() {
  db_.Close();
  Changed();
}

void SqlAccountStore::Changed() { emit TableChanged(); }

// Every statement gets its connection here. It throws instead of returning a dead connection, and
// most callers that report by bool turn the throw into false. MarkBroken after a failed statement
// is what makes a later call check the connection again.
QSqlDatabase SqlAccountStore::Require() {
  if (!db_.IsOpen()) throw AccountStoreError("account table not open");
  if (!db_.EnsureConnected()) throw AccountStoreError("account database connection lost");
  return db_.Database();
}

// Three outcomes: true with the value, which may be NULL; false when no row has this ID, leaving
// `value` untouched; a throw when the database fails. `column` is put into the SQL text itself, so
// pass only fixed column names; the ID is bound.
bool SqlAccountStore::ReadColumn(const std::string& id, const char* column, QVariant& value) {
  QSqlQuery q(Require());
  q.setForwardOnly(true);
  // Makes the driver hand numeric columns over as text, so a balance is not rounded through a
  // double on its way to MoneyFromColumn.
  q.setNumericalPrecisionPolicy(QSql::HighPrecision);
  q.prepare(QStringLiteral("SELECT %1 FROM VUSERS WHERE ID = ?").arg(Column(column)));
  q.addBindValue(FromLatin1(id));
  if (!q.exec()) {
    db_.MarkBroken();
    throw AccountStoreError("account table read failed");
  }
  if (!q.next()) return false;
  value = q.value(0);
  return true;
}

// Unlike ReadColumn this does not let a database failure out: a lost connection, a failed
// statement and an unknown ID all return false. Listeners hear of the change only after a row was
// really written.
bool SqlAccountStore::WriteColumn(const std::string& id, const char* column, const QVariant& value) {
  try {
    QSqlQuery q(Require());
    q.prepare(QStringLiteral("UPDATE VUSERS SET %1 = ? WHERE ID = ?").arg(Column(column)));
    q.addBindValue(value);
    q.addBindValue(FromLatin1(id));
    if (!q.exec()) {
      db_.MarkBroken();
      return false;
    }
    // An UPDATE that matches no row still succeeds as a statement, so the row count is what
    // reveals an unknown ID.
    if (q.numRowsAffected() <= 0) return false;
  } catch (const AccountStoreError&) {
    return false;
  }
  Changed();
  return true;
}

// First half of a login: it only gathers the given and stored passwords and decides nothing. The
// comparison happens between this call and FinishLogin, which reads its Result and NewHash from
// the same check. False means there is no such account; a database failure throws.
bool SqlAccountStore::PrepareLogin(const std::string& id, const std::string& password,
                                   LoginCheck& check) {
  QVariant stored;
  if (!ReadColumn(id, "Pass", stored)) return false;
  check.Id = id;
  // The table's rule: letters a to z compare without regard to case, so the hash is taken of
  // the upper-cased password.
  check.Given = UpperAZ(password);
  // Also kept as a snapshot: FinishLogin compares it with the column again to notice a password
  // changed in between.
  check.Stored = Text(stored);
  check.ClearIgnoresCase = true;
  return true;
}

// Second half of a login. It reads the row anew, so the balance, plan and lists are those of this
// moment and not of PrepareLogin. `out` is filled only after the password test has passed, so a
// refused login leaves it as it was.
bool SqlAccountStore::FinishLogin(const LoginCheck& check, LoginInfo& out) {
  if (check.Result == PasswordCheck::Mismatch) return false;
  QSqlQuery q(Require());
  q.setForwardOnly(true);
  q.setNumericalPrecisionPolicy(QSql::HighPrecision);
  q.prepare(QStringLiteral(
      "SELECT Pass, Coin, Email, ServiceEnd, AccountActivated, FriendList, Nickname, ServiceOn"
      " FROM VUSERS WHERE ID = ?"));
  q.addBindValue(FromLatin1(check.Id));
  if (!q.exec()) {
    db_.MarkBroken();
    throw AccountStoreError("account table read failed");
  }
  // Gone, or its password changed while the check ran: not this login.
  if (!q.next() || Text(q.value(0)) != check.Stored) return false;

  out.Coin = MoneyFromColumn(q.value(1));
  out.Email = Text(q.value(2));
  const QVariant end = q.value(3);
  // A NULL end becomes an invalid date, which the monthly branch below looks for.
  out.ServiceEnd = end.isNull() ? QDateTime() : end.toDateTime();
  out.Activated = q.value(4).toBool();
  out.FriendList = Text(q.value(5));
  out.Nickname = Text(q.value(6));
  // The end counts by whole days, against today's midnight: on the 10th, an end of the 10th at
  // 00:00 still stands, while the 9th at 23:59 is replaced by ExpiredServiceEnd(). With ServiceOn
  // false the end is passed on as read.
  if (q.value(7).toBool()) {
    out.Plan = "monthly";
    // A missing end counts as long past.
    if (!out.ServiceEnd.isValid() || out.ServiceEnd < QDateTime(QDate::currentDate(), QTime(0, 0)))
      out.ServiceEnd = ExpiredServiceEnd();
  } else {
    out.Plan = "payperuse";
  }
  // Closes the read before the same connection writes to the table.
  q.finish();
  // Failure: retried at the next login.
  if (!check.NewHash.empty()) WriteColumn(check.Id, "Pass", FromLatin1(check.NewHash));
  return true;
}

// Reads the ID column only to see whether a row comes back. False also covers a database failure,
// so it does not prove that the ID is free.
bool SqlAccountStore::AccountExists(const std::string& id) {
  QVariant v;
  try {
    return ReadColumn(id, "ID", v);
  } catch (const AccountStoreError&) {
    return false;
  }
}

// The early lookup spares the hashing for an ID already taken. It does not reserve the ID: if
// another insert gets in first, the primary key makes this one fail and the result is false as
// well.
bool SqlAccountStore::CreateAccount(const std::string& id, const std::string& password,
                                    const std::string& email) {
  QVariant v;
  try {
    if (ReadColumn(id, "ID", v)) return false;
    // Upper-cased exactly as PrepareLogin does with the password given; hashing the text as typed
    // would lock out anyone whose password has a lower-case letter.
    const std::string hash = HashPassword(UpperAZ(password));
    // An empty hash means hashing failed, and no row may be stored with it.
    if (hash.empty()) return false;
    QSqlQuery q(Require());
    q.prepare(QStringLiteral("INSERT INTO VUSERS (ID, Pass, Email, Coin) VALUES (?, ?, ?, ?)"));
    q.addBindValue(FromLatin1(id));
    q.addBindValue(FromLatin1(hash));
    q.addBindValue(FromLatin1(email));
    // A new account starts with a balance of 20 coins.
    q.addBindValue(MoneyToDecimal(20 * OneCoin));
    if (!q.exec()) {
      db_.MarkBroken();
      return false;
    }
  } catch (const AccountStoreError&) {
    return false;
  }
  Changed();
  return true;
}

// False leaves `coin` untouched and means no such account; a failed read throws, so it can not be
// mistaken for a balance.
bool SqlAccountStore::ReadCoin(const std::string& id, Money& coin) {
  QVariant v;
  if (!ReadColumn(id, "Coin", v)) return false;
  coin = MoneyFromColumn(v);
  return true;
}

// Adds a signed amount in one statement and reports the balance the database stored. Exceptions do
// not leave this method: the caller tells success, an unknown account and a failure apart by
// Result.
CoinChange SqlAccountStore::AddCoin(const std::string& id, Money amount, BelowZero rule) {
  CoinChange change;
  try {
    QSqlQuery q(Require());
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    // The sum is made by the database, so a change stored meanwhile by another path is kept.
    // A row the operator left without a balance counts as 0.
    const QString sum = QStringLiteral("COALESCE(Coin, 0) + CAST(? AS NUMERIC)");
    // With a balance of 5 and an amount of -8, Kept stores -3 and the other rule stores 0. The
    // two-argument maximum is named GREATEST in PostgreSQL and MAX in SQLite.
    const QString coin = rule == BelowZero::Kept ? sum
                         : db_.IsPostgres()      ? QStringLiteral("GREATEST(%1, 0)").arg(sum)
                                                 : QStringLiteral("MAX(%1, 0)").arg(sum);
    q.prepare(QStringLiteral("UPDATE VUSERS SET Coin = %1 WHERE ID = ? RETURNING Coin").arg(coin));
    q.addBindValue(MoneyToDecimal(amount));
    q.addBindValue(FromLatin1(id));
    if (!q.exec()) {
      db_.MarkBroken();
    } else if (!q.next()) {
      // RETURNING yields one row for an updated account, so no row means the ID matched nothing.
      change.Result = CoinChange::NoSuchAccount;
    } else {
      change.Coin = MoneyFromColumn(q.value(0));
      // SQLite commits the change when the statement is reset.
      q.finish();
      change.Result = CoinChange::Stored;
    }
  } catch (const AccountStoreError&) {
  }
  // Sent after the query has gone out of scope, so a listener that reads the table at once sees
  // the new balance.
  if (change.Result == CoinChange::Stored) Changed();
  if (change.Result == CoinChange::Failed && rule == BelowZero::Kept)
    log_.ToView(QStringLiteral("Fail to update DB:"));
  return change;
}

// With no such account or a failed read the caller's text stays, so it can be preset with a
// fallback. A NULL nickname does overwrite it, with the empty string.
void SqlAccountStore::GetNickname(const std::string& id, std::string& nickname) {
  QVariant v;
  try {
    if (ReadColumn(id, "Nickname", v)) nickname = Text(v);
  } catch (const AccountStoreError&) {
  }
}

bool SqlAccountStore::SetNickname(const std::string& id, const std::string& nickname) {
  // A nickname is shown in other users' lists: no line breaks of the sender's choosing.
  if (HasControlBytes(nickname)) return false;
  return WriteColumn(id, "Nickname", FromLatin1(nickname));
}

bool SqlAccountStore::SetFriendList(const std::string& id, const std::string& list) {
  return WriteColumn(id, "FriendList", FromLatin1(list));
}

// Reads the whole list, appends the entry in memory and writes the whole list back; false when the
// account is missing or the write fails.
bool SqlAccountStore::AddFriendEntry(const std::string& id, const std::string& entry) {
  QVariant v;
  if (!ReadColumn(id, "FriendList", v)) return false;
  return WriteColumn(id, "FriendList", FromLatin1(AppendFriendLine(Text(v), entry)));
}

// Shared by removal and replacement: a null `replacement` drops the entry, any other puts the new
// text in its place. The pointer is used only during the call.
bool SqlAccountStore::RewriteFriends(const std::string& id, const std::string& entry,
                                     const std::string* replacement) {
  QVariant v;
  try {
    if (!ReadColumn(id, "FriendList", v)) return false;
  } catch (const AccountStoreError&) {
    return false;
  }
  return WriteColumn(id, "FriendList", FromLatin1(RewriteFriendList(Text(v), entry, replacement)));
}

bool SqlAccountStore::RemoveFriendEntry(const std::string& id, const std::string& entry) {
  return RewriteFriends(id, entry, nullptr);
}

bool SqlAccountStore::ReplaceFriendEntry(const std::string& id, const std::string& oldEntry,
                                         const std::string& newEntry) {
  return RewriteFriends(id, oldEntry, &newEntry);
}

namespace {
// Built from pointer and size, so zero bytes inside the value survive.
std::string Blob(const QVariant& v) {
  if (v.isNull()) return {};
  const QByteArray b = v.toByteArray();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}
QByteArray ToBlob(const std::string& s) {
  // Never a null array: an empty column is the empty value, not NULL.
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

// Works on the target's row, not the requester's. An ID of 255 bytes is accepted, one of 256
// refused. AppendFriendRequest edits the local copy, and its verdict goes back as it is unless the
// write then fails, which turns Added into Refused.
RequestKept SqlAccountStore::AddFriendRequest(const std::string& requesterId,
                                              const std::string& targetId, size_t share) {
  if (requesterId.size() > 255) return RequestKept::Refused;
  QVariant v;
  try {
    if (!ReadColumn(targetId, "RequestBackup", v)) return RequestKept::Refused;
  } catch (const AccountStoreError&) {
    return RequestKept::Refused;
  }
  std::string requests = Blob(v);
  const RequestKept kept = AppendFriendRequest(requests, requesterId, share);
  if (kept != RequestKept::Added) return kept;  // nothing to write
  return WriteColumn(targetId, "RequestBackup", ToBlob(requests)) ? kept : RequestKept::Refused;
}

// Hands the stored requests over to the caller and empties the column. An empty result can mean
// none stored, no such account or a database failure. A caller that can not deliver them gives
// them back through ReturnFriendRequests.
std::string SqlAccountStore::TakeFriendRequests(const std::string& id) {
  QVariant v;
  try {
    if (!ReadColumn(id, "RequestBackup", v)) return {};
  } catch (const AccountStoreError&) {
    return {};
  }
  const std::string requests = Blob(v);
  if (requests.empty()) return {};
  // Handed out only once cleared, so a failed write leaves them for the next login.
  if (!WriteColumn(id, "RequestBackup", ToBlob({}))) return {};
  return requests;
}

// Undoes a take by putting the requests in front of what has arrived since: A returned while B is
// stored gives A, then B. On false nothing was put back, so the caller still holds the only copy.
// Returning nothing succeeds without touching the database.
bool SqlAccountStore::ReturnFriendRequests(const std::string& id, const std::string& requests) {
  if (requests.empty()) return true;
  QVariant v;
  try {
    if (!ReadColumn(id, "RequestBackup", v)) return false;
  } catch (const AccountStoreError&) {
    return false;
  }
  // The returned ones are older than any stored since they were taken.
  return WriteColumn(id, "RequestBackup", ToBlob(requests + Blob(v)));
}

// Rebuilds the directory from the table, ordered by ID. Publish runs only after the query has
// succeeded, so the early returns never replace the published text with a partial one.
void SqlAccountStore::RefreshUserDirectory() {
  directory_.Lines.clear();
  if (!db_.IsOpen()) return;
  QSqlDatabase db;
  try {
    db = Require();
  } catch (const AccountStoreError&) {
    return;
  }
  QSqlQuery q(db);
  q.setForwardOnly(true);
  if (!q.exec(QStringLiteral("SELECT ID, Nickname FROM VUSERS ORDER BY ID"))) {
    db_.MarkBroken();
    return;  // the previous text stays
  }
  // One line per account, ID and nickname joined by a colon; an account bob without a nickname
  // gives "bob:".
  while (q.next())
    directory_.Lines.push_back(ToLatin1(q.value(0).toString()) + ":" + ToLatin1(q.value(1).toString()));
  directory_.Publish();
}

}  // namespace zul::accounts
