// The account store's operations on the account table VUSERS. Every lookup is an exact
// match on the primary key; every change is one autocommitted statement, so it is durable
// when the operation returns.
#include <QSqlError>
#include <QSqlQuery>

#include "settings/Latin1.h"
#include "accounts/AccountStore.h"
#include "accounts/AccountTexts.h"
#include "common/CaseFold.h"
#include "accounts/PasswordHash.h"
#include "accounts/FileAccountStore.h"

namespace zul::accounts {

using settings::FromLatin1;
using settings::ToLatin1;

namespace {
QString Column(const char* name) { return QString::fromLatin1(name); }
std::string Text(const QVariant& v) { return v.isNull() ? std::string() : ToLatin1(v.toString()); }
}  // namespace

QSqlDatabase AccountStore::Require() {
  if (!db_.IsOpen()) throw AccountStoreError("account table not open");
  if (!db_.EnsureConnected()) throw AccountStoreError("account database connection lost");
  return db_.Database();
}

bool AccountStore::ReadColumn(const std::string& id, const char* column, QVariant& value) {
  QSqlQuery q(Require());
  q.setForwardOnly(true);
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

bool AccountStore::WriteColumn(const std::string& id, const char* column, const QVariant& value) {
  try {
    QSqlQuery q(Require());
    q.prepare(QStringLiteral("UPDATE VUSERS SET %1 = ? WHERE ID = ?").arg(Column(column)));
    q.addBindValue(value);
    q.addBindValue(FromLatin1(id));
    if (!q.exec()) {
      db_.MarkBroken();
      return false;
    }
    if (q.numRowsAffected() <= 0) return false;
  } catch (const AccountStoreError&) {
    return false;
  }
  Changed();
  return true;
}

bool AccountStore::VerifyOnTable(const std::string& id, const std::string& password, LoginInfo& out) {
  QSqlQuery q(Require());
  q.setForwardOnly(true);
  q.setNumericalPrecisionPolicy(QSql::HighPrecision);
  q.prepare(QStringLiteral(
      "SELECT Pass, Coin, Email, ServiceEnd, AccountActivated, FriendList, Nickname, ServiceOn"
      " FROM VUSERS WHERE ID = ?"));
  q.addBindValue(FromLatin1(id));
  if (!q.exec()) {
    db_.MarkBroken();
    throw AccountStoreError("account table read failed");
  }
  if (!q.next()) return false;
  // The table's rule: letters a to z compare without regard to case, so the hash is taken of
  // the upper-cased password.
  const std::string given = UpperAZ(password);
  const std::string stored = Text(q.value(0));
  const PasswordCheck check = CheckPassword(stored, given, [](std::string_view s, std::string_view g) {
    return UpperAZ(s) == g;
  });
  if (check == PasswordCheck::Mismatch) return false;

  out.Coin = MoneyFromColumn(q.value(1));
  out.Email = Text(q.value(2));
  const QVariant end = q.value(3);
  out.ServiceEnd = end.isNull() ? QDateTime() : end.toDateTime();
  out.Activated = q.value(4).toBool();
  out.FriendList = Text(q.value(5));
  out.Nickname = Text(q.value(6));
  if (q.value(7).toBool()) {
    out.Plan = "monthly";
    // A missing end counts as long past.
    if (!out.ServiceEnd.isValid() || out.ServiceEnd < QDateTime(QDate::currentDate(), QTime(0, 0)))
      out.ServiceEnd = ExpiredServiceEnd();
  } else {
    out.Plan = "payperuse";
  }
  q.finish();
  if (check == PasswordCheck::MatchNeedsRehash) {
    const std::string hash = HashPassword(given);
    if (!hash.empty()) WriteColumn(id, "Pass", FromLatin1(hash));  // failure: retried next login
  }
  return true;
}

bool AccountStore::AccountExists(const std::string& id) {
  QVariant v;
  try {
    return ReadColumn(id, "ID", v);
  } catch (const AccountStoreError&) {
    return false;
  }
}

bool AccountStore::CreateAccount(const std::string& id, const std::string& password,
                                     const std::string& email) {
  QVariant v;
  try {
    if (ReadColumn(id, "ID", v)) return false;
    const std::string hash = HashPassword(UpperAZ(password));
    if (hash.empty()) return false;
    QSqlQuery q(Require());
    q.prepare(QStringLiteral("INSERT INTO VUSERS (ID, Pass, Email, Coin) VALUES (?, ?, ?, ?)"));
    q.addBindValue(FromLatin1(id));
    q.addBindValue(FromLatin1(hash));
    q.addBindValue(FromLatin1(email));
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

bool AccountStore::ReadCoin(const std::string& id, Money& coin) {
  if (!useDatabase_) return false;
  QVariant v;
  if (!ReadColumn(id, "Coin", v)) return false;
  coin = MoneyFromColumn(v);
  return true;
}

bool AccountStore::WriteCoin(const std::string& id, Money coin) {
  return WriteColumn(id, "Coin", MoneyToDecimal(coin));
}

void AccountStore::SetCoin(const std::string& id, Money coin) {
  QVariant v;
  try {
    if (!ReadColumn(id, "ID", v)) return;  // absent: nothing to write, no error
  } catch (const AccountStoreError&) {
    log_.ToView(QStringLiteral("Fail to update DB:"));
    return;
  }
  if (!WriteCoin(id, coin)) log_.ToView(QStringLiteral("Fail to update DB:"));
}

void AccountStore::SetCoinNotNegative(const std::string& id, Money coin) {
  WriteCoin(id, coin < 0 ? 0 : coin);
}

void AccountStore::GetNickname(const std::string& id, std::string& nickname) {
  QVariant v;
  try {
    if (ReadColumn(id, "Nickname", v)) nickname = Text(v);
  } catch (const AccountStoreError&) {
  }
}

bool AccountStore::SetFriendList(const std::string& id, const std::string& list) {
  return WriteColumn(id, "FriendList", FromLatin1(list));
}

bool AccountStore::AddFriendEntry(const std::string& id, const std::string& entry) {
  QVariant v;
  if (!ReadColumn(id, "FriendList", v)) return false;
  return WriteColumn(id, "FriendList", FromLatin1(AppendFriendLine(Text(v), entry)));
}

bool AccountStore::RewriteFriends(const std::string& id, const std::string& entry,
                                      const std::string* replacement) {
  if (!useDatabase_) return false;
  QVariant v;
  try {
    if (!ReadColumn(id, "FriendList", v)) return false;
  } catch (const AccountStoreError&) {
    return false;
  }
  return WriteColumn(id, "FriendList", FromLatin1(RewriteFriendList(Text(v), entry, replacement)));
}

bool AccountStore::RemoveFriendEntry(const std::string& id, const std::string& entry) {
  return RewriteFriends(id, entry, nullptr);
}

bool AccountStore::ReplaceFriendEntry(const std::string& id, const std::string& oldEntry,
                                          const std::string& newEntry) {
  return RewriteFriends(id, oldEntry, &newEntry);
}

namespace {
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

bool AccountStore::AddFriendRequest(const std::string& requesterId, const std::string& targetId) {
  if (!useDatabase_ || requesterId.size() > 255) return false;
  QVariant v;
  try {
    if (!ReadColumn(targetId, "RequestBackup", v)) return false;
  } catch (const AccountStoreError&) {
    return false;
  }
  std::string requests = Blob(v);
  AppendFriendRequest(requests, requesterId);
  return WriteColumn(targetId, "RequestBackup", ToBlob(requests));
}

std::string AccountStore::TakeFriendRequests(const std::string& id) {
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

}  // namespace zul::accounts
