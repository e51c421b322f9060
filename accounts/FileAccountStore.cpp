/*
 * Keeps logins, nicknames and the published directory on the records of user.qdb; other operations
 * go to the account table or are refused. A login has two halves: PrepareLogin copies the stored
 * password into a LoginCheck, and once that has run, FinishLogin looks the record up again before
 * accepting it. Changes reach the table in memory first and the disk after. The image, the item
 * list and the directory are all derived from that table, so they have to be rebuilt when it
 * changes. The constructor only names the file; ReloadUsers loads it.
 */
#include "accounts/FileAccountStore.h"

#include <QDir>
#include <QFileInfo>

#include "accounts/PasswordHash.h"
#include "accounts/SqlAccountStore.h"
#include "common/LineText.h"

namespace zul::accounts {

FileAccountStore::FileAccountStore(SqlAccountStore& accountTable, const QString& workingDirectory,
                                   int maximumAccounts, AccountLog log)
    : accountTable_(accountTable),
      workingDirectory_(workingDirectory),
      maximumAccounts_(maximumAccounts),
      log_(std::move(log)) {
  table_.SetFileName(QDir(workingDirectory_).filePath(QStringLiteral("user.qdb")));
}

std::string FileAccountStore::StoredPassword(const std::string& clear) const {
  return HashPassword(clear);
}

std::optional<UserData> FileAccountStore::CheckLogin(const std::string& id, const std::string& password) {
  LoginInfo info;
  if (!VerifyLogin(id, password, info)) return std::nullopt;
  return UserData{id, {}, info.Nickname};
}

bool FileAccountStore::PrepareLogin(const std::string& id, const std::string& password,
                                    LoginCheck& check) {
  const RecordField* rec = table_.FindRecord(id);
  if (!rec) return false;
  check.Id = id;
  check.Given = password;
  // A copy, so the check does not depend on the record while it runs, and FinishLogin can compare
  // it with what is stored by then.
  check.Stored = rec->Password;
  check.ClearIgnoresCase = false;
  return true;
}

bool FileAccountStore::FinishLogin(const LoginCheck& check, LoginInfo& out) {
  // The record file holds no balance; every login on it reports 10,000 coins.
  out.Coin = 10000 * OneCoin;
  if (check.Result == PasswordCheck::Mismatch) return false;
  RecordField* rec = table_.FindRecord(check.Id);
  // Gone, or its password changed while the check ran: not this login.
  if (!rec || rec->Password != check.Stored) return false;
  // A clear (or outdated) stored value is replaced by its hash now that we know the password.
  if (!check.NewHash.empty() && table_.UpdateRecord(rec->Key, check.NewHash, rec->Nickname, rec->Extra)) {
    try {
      table_.SaveToFile();
    } catch (const RecordFileError&) {
      // The next login tries again; the login itself is not refused for this.
    }
  }
  log_.ToView(QStringLiteral("Login Str"));
  log_.ToLive(QByteArrayLiteral("Login Str"));
  out.Nickname = rec->Nickname;
  return true;
}

bool FileAccountStore::UpdateAccount(const std::string& id, const std::string& password,
                                  const std::string& nickname) {
  if (!table_.UpdateRecord(id, password, nickname, {})) return false;
  // The image is rebuilt before the save, so if SaveUsers throws, table and image already hold the
  // new values and the caller has to put both back.
  MakeUserDatabase();
  SaveUsers();
  return true;
}

// Appends to `lines` without clearing it; id "ann" with nickname "Ann" gives "ann:Ann".
void FileAccountStore::ListUsers(std::vector<std::string>& lines) const {
  for (size_t i = 0; i < table_.Count(); ++i) {
    const RecordField* r = table_.Record(i);
    lines.push_back(r->Key + ":" + r->Nickname);
  }
}

// Each item points at a record the table owns, so the list has to be refilled once a load has
// replaced the records.
void FileAccountStore::RefillList() {
  items_.clear();
  for (size_t i = 0; i < table_.Count(); ++i) items_.push_back({table_.Record(i)->Key, table_.Record(i)});
}

void FileAccountStore::ReloadUsers() {
  table_.LoadFromFile();
  // Damage is logged as two lines, where reading stopped and what became of the copy; the records
  // kept are then used as usual.
  if (const auto& damage = table_.Damage()) {
    const QString name = QFileInfo(table_.FileName()).fileName();
    for (const QString& line : {damage->Line(name), damage->CopyLine(name)}) {
      log_.ToView(line);
      log_.ToLive(line.toLatin1() + "\r\n");
    }
  }
  RefillList();
  MakeUserDatabase();
}

void FileAccountStore::SaveUsers() {
  table_.SaveToFile();
  MakeUserDatabase();
}

// Builds the image as byte 140, a two-byte length with the low byte first, then the "id-nickname"
// entries joined by line feeds. Accounts ann/Ann and bob/Bob give 7 + 1 + 7 = 15 bytes of text, so
// the image starts 140, 15, 0 and is 18 bytes long; a text of 300 bytes has the length bytes 44
// and 1.
void FileAccountStore::MakeUserDatabase() {
  log_.ToView(QStringLiteral("Make User Database..."));
  log_.ToLive(QByteArrayLiteral("Make User Database..."));
  QByteArray text;
  for (size_t i = 0; i < table_.Count(); ++i) {
    const RecordField* r = table_.Record(i);
    if (i > 0) text.append('\n');
    text.append(r->Key.data(), static_cast<qsizetype>(r->Key.size()));
    text.append('-');
    text.append(r->Nickname.data(), static_cast<qsizetype>(r->Nickname.size()));
  }
  const uint16_t n = static_cast<uint16_t>(text.size() & 0xFFFF);
  QByteArray image;
  image.reserve(3 + text.size());
  image.append(static_cast<char>(140));
  image.append(static_cast<char>(n & 0xFF));
  image.append(static_cast<char>(n >> 8));
  image.append(text);
  image_ = std::move(image);
  const QString size = QString::number(image_.size());
  log_.ToView(QStringLiteral("Finished Creating UserDatabase(") + size + QStringLiteral(" bytes)"));
  log_.ToLive("Finished Creating UserDatabase(" + size.toLatin1() + ")\r\n");
}

bool FileAccountStore::SetNickname(const std::string& id, const std::string& nickname) {
  RecordField* rec = table_.FindRecord(id);
  // A nickname is shown in other users' lists: no line breaks of the sender's choosing.
  if (!rec || HasControlBytes(nickname)) return false;
  bool saved = true;
  // Copied, since UpdateAccount overwrites the record and the undo below needs the old value.
  const std::string before = rec->Nickname;
  try {
    UpdateAccount(rec->Key, rec->Password, nickname);
  } catch (const RecordFileError&) {
    // Not on disk: the change is refused, not kept until the next start drops it.
    saved = false;
    // The table goes back first because MakeUserDatabase builds the image from it.
    table_.UpdateRecord(rec->Key, rec->Password, before, rec->Extra);
    MakeUserDatabase();
  }
  // Runs after an undone change as well, so the published lines match the table either way.
  RefreshUserDirectory();
  return saved;
}

void FileAccountStore::RefreshUserDirectory() {
  // ListUsers appends, so the old lines would otherwise stay in front of the new ones.
  directory_.Lines.clear();
  ListUsers(directory_.Lines);
  directory_.Publish();
}

bool FileAccountStore::ReadCoin(const std::string&, Money&) { return false; }

bool FileAccountStore::RemoveFriendEntry(const std::string&, const std::string&) { return false; }

bool FileAccountStore::ReplaceFriendEntry(const std::string&, const std::string&, const std::string&) {
  return false;
}

RequestKept FileAccountStore::AddFriendRequest(const std::string&, const std::string&, size_t) {
  return RequestKept::Refused;
}

// Looks in the account table, not in user.qdb, so the answer does not tell whether PrepareLogin
// finds the id.
bool FileAccountStore::AccountExists(const std::string& id) { return accountTable_.AccountExists(id); }

bool FileAccountStore::CreateAccount(const std::string& id, const std::string& password,
                                     const std::string& email) {
  return accountTable_.CreateAccount(id, password, email);
}

CoinChange FileAccountStore::AddCoin(const std::string& id, Money amount, BelowZero rule) {
  return accountTable_.AddCoin(id, amount, rule);
}

void FileAccountStore::GetNickname(const std::string& id, std::string& nickname) {
  accountTable_.GetNickname(id, nickname);
}

bool FileAccountStore::SetFriendList(const std::string& id, const std::string& list) {
  return accountTable_.SetFriendList(id, list);
}

bool FileAccountStore::AddFriendEntry(const std::string& id, const std::string& entry) {
  return accountTable_.AddFriendEntry(id, entry);
}

std::string FileAccountStore::TakeFriendRequests(const std::string& id) {
  return accountTable_.TakeFriendRequests(id);
}

bool FileAccountStore::ReturnFriendRequests(const std::string& id, const std::string& requests) {
  return accountTable_.ReturnFriendRequests(id, requests);
}

}  // namespace zul::accounts
