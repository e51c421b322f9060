#pragma once
// The refill tickets of a cluster, in ZUL_TICKETS (Code, Coins, Batch, UsedBy, UsedAt) on the
// shared database, so a code is redeemed once across every instance. Each call runs on the
// connection it is given and throws AccountStoreError when a statement fails.
#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "common/Money.h"

namespace zul::accounts::cluster {

struct TicketImport {
  int Tickets = 0;
  int Used = 0;
};
// The first start makes the table and fills it from the ticket files' lists (the unused
// codes, then the used ones as used); later starts find it made and import nothing.
std::optional<TicketImport> CreateTicketTable(QSqlDatabase db, const std::vector<std::string>& tickets,
                                              const std::vector<std::string>& used);

struct Redemption {
  enum { Refused, NoAmount, Credited, NoAccount } Result = Refused;
  Money Credit = 0;
  Money Balance = 0;  // the account's coins after the credit
};
// One transaction: the code marked used by `id` if nobody has used it, and its coins added
// to the account's where they are stored. A code without an amount is used up and credits
// nothing; an account that is not there leaves the code unused.
Redemption RedeemTicket(QSqlDatabase db, const std::string& code, const std::string& id);

}  // namespace zul::accounts::cluster
