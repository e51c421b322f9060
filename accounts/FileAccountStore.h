#pragma once
// The user database console's logic: the record-file accounts in user.qdb, the login check
// and account change the account store needs, the operator's commands with their messages,
// and the user database image. The window (accounts/ui/UserManagerWindow.h) only shows it.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "accounts/RecordFileTable.h"
#include "accounts/AccountLog.h"

namespace zul::accounts {

// A successful login check. Second is never set.
struct UserData {
  std::string ID;
  std::string Second;
  std::string Nickname;
};

// Message texts of the operator commands.
namespace ConsoleText {
inline const char* const MaximumReached = "Can not create new user... exceed maximum user...";
inline const char* const SpaceInId = "Can not use space character for id";
inline const char* const IdTooShort = "Length of the id must be longer then 3";
inline const char* const IdExists = "ID Already Exist";
inline const char* const Added = "Successfully add new user!";
inline const char* const AddRefused = "Can not create more user account!";
inline const char* const IdNotFound = "System Cannot find the ID";
inline const char* const BackupUnreadable = "Can not read the backup file: ";
inline const char* const BackupEmpty = "The backup file holds no user account: ";
}  // namespace ConsoleText

// Edit limits of the console; the typing filters drop these characters.
constexpr int ConsoleIdMaxLength = 20;
constexpr int ConsolePasswordMaxLength = 10;
constexpr int ConsoleNicknameMaxLength = 20;
inline const char* const IdDroppedChars = " -";
inline const char* const PasswordDroppedChars = " -";
inline const char* const NicknameDroppedChars = "-";  // "-" separates id and nickname in the image
QString DropChars(const QString& text, const char* dropped);

class FileAccountStore {
 public:
  struct Item {
    std::string Text;       // the account id as listed
    RecordField* Record;    // owned by the table
  };

  // Sets the table's file to <workingDirectory>/user.qdb and reads port.txt; the table stays
  // empty until ReloadUsers.
  FileAccountStore(const QString& workingDirectory, int maximumAccounts, AccountLog log = {});

  RecordFileTable& Table() { return table_; }
  const RecordFileTable& Table() const { return table_; }
  int MaximumAccounts() const { return maximumAccounts_; }
  const std::vector<Item>& Items() const { return items_; }
  const QByteArray& UserDatabaseImage() const { return image_; }

  // Operations the account store calls.
  std::optional<UserData> CheckLogin(const std::string& id, const std::string& password);
  // `password` is stored as given (the store passes the record's stored hash).
  bool UpdateAccount(const std::string& id, const std::string& password, const std::string& nickname);
  void ListUsers(std::vector<std::string>& lines) const;
  void ReloadUsers();
  void SaveUsers();  // throws RecordFileError
  void MakeUserDatabase();

  // Operator commands. Each returns the message to show, empty for none.
  QString AddAccount(const QString& id, const QString& password, const QString& nickname);
  // An empty password keeps the stored one.
  QString ModifyAccount(const QString& id, const QString& password, const QString& nickname);
  void DeleteAccount(int index);
  QString MakeBackup(const QString& path);
  QString RestoreBackup(const QString& path);

 private:
  void RefillList();
  std::string StoredPassword(const std::string& clear) const;

  QString workingDirectory_;
  int maximumAccounts_;
  AccountLog log_;
  RecordFileTable table_;
  std::vector<Item> items_;
  QByteArray image_;
};

}  // namespace zul::accounts
