#pragma once
// The account table's texts: friend lists (lines of id ":" nickname, each ending in CR LF),
// pending friend requests ("A", a length byte, the id; back to back) and money columns.
#include <QVariant>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "common/Money.h"

namespace zul::accounts {

// Lines split at CR LF, LF or CR; a final line break does not start another line.
std::vector<std::string> SplitLines(const std::string& text);
// Every line followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

// The id of a friend line: the text before its first ":" (the whole line without one).
std::string FriendLineId(const std::string& line);
// Appends the entry as a new line; a line for the same friend (ids compared without regard
// to case) is replaced instead, so a list never names one friend twice.
std::string AppendFriendLine(const std::string& list, const std::string& entry);
// Sorts the lines without regard to case and drops (or, with a replacement, replaces) the
// first line equal to `entry`; the list comes back sorted whether or not a line matched.
std::string RewriteFriendList(const std::string& list, const std::string& entry,
                              const std::string* replacement);

// What became of a friend request for an account's stored requests.
enum class RequestKept {
  Added,
  Merged,   // the requester already had one (ids compared without regard to case)
  Full,     // the account holds its share already
  Refused,  // the id does not fit its length byte, or no account or store to keep it
};
// Appends a pending request unless one of the same requester is there, or `share` are.
RequestKept AppendFriendRequest(std::string& requests, const std::string& requesterId, size_t share);

// One stored request record: its kind ('A': a friend request) and its text (the requester).
struct RequestRecord {
  char Kind = 0;
  std::string Text;
};
// Reads the records in order. False when the text ends inside a record; the records before
// it are still read.
bool ReadFriendRequests(const std::string& requests, std::vector<RequestRecord>& records);

// "12.3456" for 123456: exact, for binding to a decimal column.
QString MoneyToDecimal(Money value);
// A column value (integer, floating point or decimal text) x 10,000, to the nearest count.
Money MoneyFromColumn(const QVariant& value);

}  // namespace zul::accounts
