#include "accounts/AccountStore.h"

#include <QSqlQuery>

#include "settings/Latin1.h"
#include "accounts/FileAccountStore.h"

namespace zul::accounts {

using settings::FromLatin1;
using settings::ToLatin1;

QDateTime ExpiredServiceEnd() { return QDateTime(QDate(1, 1, 1), QTime(0, 0)); }

AccountStore::AccountStore(AccountLog log, QObject* parent)
    : QObject(parent), log_(std::move(log)), userDirectory_(std::make_shared<const Bytes>()) {}

AccountStore::~AccountStore() = default;

bool AccountStore::OpenTable(const settings::DatabaseSettings& settings) {
  const bool ok = db_.Open(settings);
  Changed();
  return ok;
}

void AccountStore::CloseTable() {
  db_.Close();
  Changed();
}

void AccountStore::Changed() { emit TableChanged(); }

bool AccountStore::VerifyLogin(const std::string& id, const std::string& password, LoginInfo& out) {
  return useDatabase_ ? VerifyOnTable(id, password, out) : VerifyOnFile(id, password, out);
}

bool AccountStore::VerifyOnFile(const std::string& id, const std::string& password, LoginInfo& out) {
  // The record file holds no balance; every login on it reports 10,000 coins.
  out.Coin = 10000 * OneCoin;
  if (!console_) return false;
  std::optional<UserData> user = console_->CheckLogin(id, password);
  if (!user) return false;
  out.Nickname = user->Nickname;
  return true;
}

bool AccountStore::SetNickname(const std::string& id, const std::string& nickname) {
  if (useDatabase_) {
    return WriteColumn(id, "Nickname", FromLatin1(nickname));
  }
  if (!console_) return false;
  RecordField* rec = console_->Table().FindRecord(id);
  if (!rec) return false;
  bool saved = true;
  try {
    console_->UpdateAccount(rec->Key, rec->Password, nickname);
  } catch (const RecordFileError&) {
    saved = false;  // changed in memory, but not on disk
  }
  RefreshUserDirectory();
  return saved;
}

void AccountStore::RefreshUserDirectory() {
  directoryLines_.clear();
  if (useDatabase_) {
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
      return;  // the previous directory stays
    }
    while (q.next())
      directoryLines_.push_back(ToLatin1(q.value(0).toString()) + ":" + ToLatin1(q.value(1).toString()));
  } else if (console_) {
    console_->ListUsers(directoryLines_);
  }
  auto text = std::make_shared<Bytes>();
  for (const std::string& line : directoryLines_) {
    text->insert(text->end(), line.begin(), line.end());
    text->push_back('\r');
    text->push_back('\n');
  }
  userDirectory_ = std::move(text);
}

}  // namespace zul::accounts
