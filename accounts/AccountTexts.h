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

std::string AppendFriendLine(const std::string& list, const std::string& entry);
// Sorts the lines without regard to case and drops (or, with a replacement, replaces) the
// first line equal to `entry`; the list comes back sorted whether or not a line matched.
std::string RewriteFriendList(const std::string& list, const std::string& entry,
                              const std::string* replacement);

// False when the id does not fit its length byte.
bool AppendFriendRequest(std::string& requests, const std::string& requesterId);

// "12.3456" for 123456: exact, for binding to a decimal column.
QString MoneyToDecimal(Money value);
// A column value (integer, floating point or decimal text) x 10,000, to the nearest count.
Money MoneyFromColumn(const QVariant& value);

}  // namespace zul::accounts
