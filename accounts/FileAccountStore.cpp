#include "accounts/FileAccountStore.h"

#include <QDir>
#include <QFileInfo>

#include "common/CaseFold.h"
#include "accounts/PasswordHash.h"
#include "settings/Latin1.h"

namespace zul::accounts {

using settings::FromLatin1;
using settings::ToLatin1;


QString DropChars(const QString& text, const char* dropped) {
  QString out;
  out.reserve(text.size());
  const QString set = QString::fromLatin1(dropped);
  for (QChar c : text)
    if (!set.contains(c)) out.append(c);
  return out;
}

FileAccountStore::FileAccountStore(const QString& workingDirectory, int maximumAccounts, AccountLog log)
    : workingDirectory_(workingDirectory), maximumAccounts_(maximumAccounts), log_(std::move(log)) {
  table_.SetFileName(QDir(workingDirectory_).filePath(QStringLiteral("user.qdb")));
}

std::string FileAccountStore::StoredPassword(const std::string& clear) const {
  return HashPassword(clear);
}

std::optional<UserData> FileAccountStore::CheckLogin(const std::string& id, const std::string& password) {
  RecordField* rec = table_.FindRecord(id);
  if (!rec) return std::nullopt;
  const PasswordCheck check = CheckPassword(
      rec->Password, password, [](std::string_view a, std::string_view b) { return a == b; });
  if (check == PasswordCheck::Mismatch) return std::nullopt;
  if (check == PasswordCheck::MatchNeedsRehash) {
    // Replace a clear (or outdated) stored value by its hash now that we know the password.
    const std::string hash = HashPassword(password);
    if (!hash.empty() && table_.UpdateRecord(rec->Key, hash, rec->Nickname, rec->Extra)) {
      try {
        table_.SaveToFile();
      } catch (const RecordFileError&) {
        // The next login tries again; the login itself is not refused for this.
      }
    }
  }
  log_.ToView(QStringLiteral("Login Str"));
  log_.ToLive(QByteArrayLiteral("Login Str"));
  return UserData{id, {}, rec->Nickname};
}

bool FileAccountStore::UpdateAccount(const std::string& id, const std::string& password,
                                  const std::string& nickname) {
  if (!table_.UpdateRecord(id, password, nickname, {})) return false;
  MakeUserDatabase();
  SaveUsers();
  return true;
}

void FileAccountStore::ListUsers(std::vector<std::string>& lines) const {
  for (size_t i = 0; i < table_.Count(); ++i) {
    const RecordField* r = table_.Record(i);
    lines.push_back(r->Key + ":" + r->Nickname);
  }
}

void FileAccountStore::RefillList() {
  items_.clear();
  for (size_t i = 0; i < table_.Count(); ++i) items_.push_back({table_.Record(i)->Key, table_.Record(i)});
}

void FileAccountStore::ReloadUsers() {
  table_.LoadFromFile();
  RefillList();
  MakeUserDatabase();
}

void FileAccountStore::SaveUsers() {
  table_.SaveToFile();
  MakeUserDatabase();
}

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

QString FileAccountStore::AddAccount(const QString& idText, const QString& password, const QString& nickname) {
  if (static_cast<int>(items_.size()) >= maximumAccounts_) return QString::fromLatin1(ConsoleText::MaximumReached);
  if (idText.contains(QLatin1Char(' '))) return QString::fromLatin1(ConsoleText::SpaceInId);
  if (idText.size() < 4) return QString::fromLatin1(ConsoleText::IdTooShort);
  const std::string id = ToLatin1(idText);
  for (const Item& item : items_)
    if (SameNoCase(item.Text, id)) return QString::fromLatin1(ConsoleText::IdExists);
  QString message;
  if (RecordField* rec = table_.InsertRecord(id, StoredPassword(ToLatin1(password)), ToLatin1(nickname), {})) {
    items_.push_back({id, rec});
    message = QString::fromLatin1(ConsoleText::Added);
  } else {
    message = QString::fromLatin1(ConsoleText::AddRefused);
  }
  try {
    SaveUsers();
  } catch (const RecordFileError&) {
    // The account stays in memory; the next successful save writes it.
  }
  return message;
}

QString FileAccountStore::ModifyAccount(const QString& idText, const QString& password, const QString& nickname) {
  const std::string id = ToLatin1(idText);
  Item* found = nullptr;
  for (Item& item : items_)
    if (SameNoCase(item.Text, id)) {
      found = &item;
      break;
    }
  if (!found) return QString::fromLatin1(ConsoleText::IdNotFound);
  RecordField* rec = found->Record;
  // Only the letter case of the id can change here, so the table stays in key order.
  found->Text = id;
  rec->Key = id;
  if (!password.isEmpty()) rec->Password = StoredPassword(ToLatin1(password));
  rec->Nickname = ToLatin1(nickname);
  table_.UpdateRecord(rec->Key, rec->Password, rec->Nickname, {});
  try {
    SaveUsers();
  } catch (const RecordFileError& e) {
    return e.message();
  }
  return {};
}

void FileAccountStore::DeleteAccount(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  const std::string id = items_[static_cast<size_t>(index)].Text;
  items_.erase(items_.begin() + index);
  table_.DeleteRecord(id);
  try {
    SaveUsers();
  } catch (const RecordFileError&) {
  }
}

QString FileAccountStore::MakeBackup(const QString& path) {
  const QString remembered = table_.FileName();
  table_.SetFileName(path);
  QString message;
  try {
    table_.SaveToFile();
  } catch (const RecordFileError& e) {
    message = e.message();
  }
  table_.SetFileName(remembered);
  if (!message.isEmpty()) return message;
  try {
    SaveUsers();
  } catch (const RecordFileError& e) {
    return e.message();
  }
  return {};
}

QString FileAccountStore::RestoreBackup(const QString& path) {
  // Loading a missing or foreign file would read nothing, and the save after it would then
  // empty user.qdb: look at the backup in a scratch table first.
  const QFileInfo info(path);
  if (!info.exists() || !info.isFile() || !info.isReadable())
    return QString::fromLatin1(ConsoleText::BackupUnreadable) + path;
  RecordFileTable probe;
  probe.SetFileName(path);
  probe.SetLimit(table_.Limit());
  probe.LoadFromFile();
  if (probe.Count() == 0) return QString::fromLatin1(ConsoleText::BackupEmpty) + path;

  const QString remembered = table_.FileName();
  table_.SetFileName(path);
  table_.LoadFromFile();
  table_.SetFileName(remembered);
  RefillList();  // the old records are gone; never keep pointers to them
  try {
    SaveUsers();
  } catch (const RecordFileError& e) {
    MakeUserDatabase();
    return e.message();
  }
  ReloadUsers();
  return {};
}

}  // namespace zul::accounts
