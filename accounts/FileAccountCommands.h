#pragma once
// What the operator's commands on the record-file accounts show and accept: their message
// texts and the console's edit limits. The commands themselves are FileAccountStore's
// (FileAccountCommands.cpp).
#include <QString>
#include <string>

namespace zul::accounts {

// Message texts of the operator commands.
namespace ConsoleText {
inline const char* const MaximumReached = "Can not create new user... exceed maximum user...";
inline const char* const SpaceInId = "Can not use space character for id";
inline const char* const IdTooShort = "Length of the id must be longer then 3";
inline const char* const IdExists = "ID Already Exist";
// Bytes below 0x20 would show as lines of their own in clients' lists and in the log.
inline const char* const ControlCharacters = "Can not use control characters in id or nickname";
// user.qdb holds single bytes: anything else would be stored as "?".
inline const char* const OutsideLatin1 = "Can not use characters outside Latin-1 in id, password or nickname";
inline const char* const Added = "Successfully add new user!";
inline const char* const AddRefused = "Can not create more user account!";
inline const char* const IdNotFound = "System Cannot find the ID";
inline const char* const BackupUnreadable = "Can not read the backup file: ";
inline const char* const BackupEmpty = "The backup file holds no user account: ";
inline const char* const BackupDamaged = "The backup file is damaged, nothing restored: ";
// Followed by the counts and the file; the table keeps only the first records, as a load does.
inline const char* const BackupPastMaximum = "The backup file holds more user accounts than the maximum: ";
// A change user.qdb could not take is undone; these lead the file error.
inline const char* const NotAdded = "The new user is not added: ";
inline const char* const NotChanged = "The user is not changed: ";
inline const char* const NotDeleted = "The user is not deleted: ";
}  // namespace ConsoleText

// Edit limits of the console; the typing filters drop these characters.
constexpr int ConsoleIdMaxLength = 20;
constexpr int ConsolePasswordMaxLength = 10;
constexpr int ConsoleNicknameMaxLength = 20;
inline const char* const IdDroppedChars = " -";
inline const char* const PasswordDroppedChars = " -";
inline const char* const NicknameDroppedChars = "-";  // "-" separates id and nickname in the image
QString DropChars(const QString& text, const char* dropped);
// An id or nickname as the account list shows it: bytes below 0x20 written out (\r, \x01),
// so an account stored with them can be seen, and deleted.
std::string Listed(const std::string& text);

}  // namespace zul::accounts
