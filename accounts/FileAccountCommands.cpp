// The operator's commands on the record-file accounts: add, modify, delete, back up and
// restore, each saving user.qdb and rebuilding the user database image.
#include <QFileInfo>

#include "accounts/FileAccountStore.h"
#include "common/CaseFold.h"
#include "common/LineText.h"
#include "settings/Latin1.h"

namespace zul::accounts {

using settings::IsLatin1;
using settings::ToLatin1;

QString DropChars(const QString& text, const char* dropped) {
  QString out;
  out.reserve(text.size());
  const QString set = QString::fromLatin1(dropped);
  for (QChar c : text)
    if (!set.contains(c)) out.append(c);
  return out;
}

std::string Listed(const std::string& text) { return EscapeControlBytes(text); }

QString FileAccountStore::AddAccount(const QString& idText, const QString& password, const QString& nickname) {
  if (static_cast<int>(items_.size()) >= maximumAccounts_) return QString::fromLatin1(ConsoleText::MaximumReached);
  if (idText.contains(QLatin1Char(' '))) return QString::fromLatin1(ConsoleText::SpaceInId);
  if (!IsLatin1(idText) || !IsLatin1(password) || !IsLatin1(nickname))
    return QString::fromLatin1(ConsoleText::OutsideLatin1);
  if (HasControlBytes(ToLatin1(idText)) || HasControlBytes(ToLatin1(nickname)))
    return QString::fromLatin1(ConsoleText::ControlCharacters);
  if (idText.size() < 4) return QString::fromLatin1(ConsoleText::IdTooShort);
  const std::string id = ToLatin1(idText);
  for (const Item& item : items_)
    if (SameNoCase(item.Text, id)) return QString::fromLatin1(ConsoleText::IdExists);
  RecordField* rec = table_.InsertRecord(id, StoredPassword(ToLatin1(password)), ToLatin1(nickname), {});
  if (!rec) {
    // Saved and rebuilt all the same, as after an add: the file and image stay what the table holds.
    try {
      SaveUsers();
    } catch (const RecordFileError&) {
      MakeUserDatabase();  // nothing changed, so nothing is lost
    }
    return QString::fromLatin1(ConsoleText::AddRefused);
  }
  items_.push_back({id, rec});
  try {
    SaveUsers();
  } catch (const RecordFileError& e) {
    // Not on disk, so not added: it would be gone at the next start.
    items_.pop_back();
    table_.DeleteRecord(id);
    MakeUserDatabase();
    return QString::fromLatin1(ConsoleText::NotAdded) + e.message();
  }
  return QString::fromLatin1(ConsoleText::Added);
}

QString FileAccountStore::ModifyAccount(const QString& idText, const QString& password, const QString& nickname) {
  // Before the lookup: an id with "?" in place of a character could find another account.
  if (!IsLatin1(idText) || !IsLatin1(password) || !IsLatin1(nickname))
    return QString::fromLatin1(ConsoleText::OutsideLatin1);
  const std::string id = ToLatin1(idText);
  Item* found = nullptr;
  for (Item& item : items_)
    if (SameNoCase(item.Text, id)) {
      found = &item;
      break;
    }
  if (!found) return QString::fromLatin1(ConsoleText::IdNotFound);
  if (HasControlBytes(id) || HasControlBytes(ToLatin1(nickname)))
    return QString::fromLatin1(ConsoleText::ControlCharacters);
  RecordField* rec = found->Record;
  const RecordField before = *rec;
  // Only the letter case of the id can change here, so the table stays in key order.
  found->Text = id;
  rec->Key = id;
  if (!password.isEmpty()) rec->Password = StoredPassword(ToLatin1(password));
  rec->Nickname = ToLatin1(nickname);
  table_.UpdateRecord(rec->Key, rec->Password, rec->Nickname, {});
  try {
    SaveUsers();
  } catch (const RecordFileError& e) {
    // What the file holds stays what the server uses.
    *rec = before;
    found->Text = before.Key;
    MakeUserDatabase();
    return QString::fromLatin1(ConsoleText::NotChanged) + e.message();
  }
  return {};
}

QString FileAccountStore::DeleteAccount(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return {};
  const RecordField kept = *items_[static_cast<size_t>(index)].Record;
  items_.erase(items_.begin() + index);
  table_.DeleteRecord(kept.Key);
  try {
    SaveUsers();
  } catch (const RecordFileError& e) {
    // Still in the file, so still an account: put it back.
    if (RecordField* back = table_.InsertRecord(kept.Key, kept.Password, kept.Nickname, kept.Extra))
      back->Status = kept.Status;
    RefillList();
    MakeUserDatabase();
    return QString::fromLatin1(ConsoleText::NotDeleted) + e.message();
  }
  return {};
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
  // empty user.qdb: the table takes the backup only when it parses whole and holds a record.
  const QFileInfo info(path);
  if (!info.exists() || !info.isFile() || !info.isReadable())
    return QString::fromLatin1(ConsoleText::BackupUnreadable) + path;
  const RecordFileTable::BackupLoad got = table_.LoadBackup(path);
  if (!got.Unreadable.isEmpty()) return QString::fromLatin1(ConsoleText::BackupUnreadable) + path;
  // A damaged backup would replace whole accounts with part of them.
  if (got.Damage) return QString::fromLatin1(ConsoleText::BackupDamaged) + got.Damage->Line(info.fileName());
  // Past the limit the table keeps the first records, as a load of user.qdb does.
  const auto pastMaximum = [&](size_t restored) {
    return got.LeftOut == 0 ? QString()
                            : QString::fromLatin1(ConsoleText::BackupPastMaximum) +
                                  QStringLiteral("%1 restored, %2 left out: %3").arg(restored).arg(got.LeftOut).arg(path);
  };
  if (got.Taken == 0) return got.LeftOut == 0 ? QString::fromLatin1(ConsoleText::BackupEmpty) + path : pastMaximum(0);
  const size_t restored = table_.Count();  // a key twice in the file is one account

  RefillList();  // the old records are gone; never keep pointers to them
  try {
    SaveUsers();
  } catch (const RecordFileError& e) {
    MakeUserDatabase();
    return e.message();
  }
  ReloadUsers();
  return pastMaximum(restored);
}

}  // namespace zul::accounts
