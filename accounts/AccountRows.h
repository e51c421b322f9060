#pragma once
// The account table's rows as the operator's grid shows and edits them: the first eleven
// columns of VUSERS, values as the SQL driver gives them and takes them back.
#include <QVariant>
#include <QVariantList>
#include <map>
#include <vector>

namespace zul::accounts {

inline constexpr int AccountRowColumnCount = 11;
inline constexpr const char* AccountRowColumns[AccountRowColumnCount] = {
    "ID", "Pass", "Coin", "ServiceStart", "ServiceEnd", "ServiceOn",
    "Email", "AccountActivated", "ActivateCode", "Nickname", "ResellerCode"};
inline constexpr int AccountRowId = 0;
inline constexpr int AccountRowPass = 1;
inline constexpr int AccountRowCoin = 2;
inline constexpr int AccountRowNickname = 9;

struct AccountRows {
  QVariantList Blank;              // a null value of each column's kind, for a new row
  std::vector<QVariantList> Rows;  // by ID; each has every column
};

// Values to write, by column index into AccountRowColumns.
using AccountRowValues = std::map<int, QVariant>;

}  // namespace zul::accounts
