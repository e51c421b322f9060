#pragma once
// The refill tickets of a cluster, in ZUL_TICKETS (Code, Coins, Batch, UsedBy, UsedAt) on the
// shared database, so a code is redeemed once across every instance. Each call runs on the
// connection it is given and throws AccountStoreError when a statement fails.
#include <QSqlDatabase>
#include <QString>
#include <functional>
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
  enum { Refused, NoAmount, Credited } Result = Refused;
  Money Credit = 0;
  Money Balance = 0;  // the account's coins after the credit
};
// One transaction: the code marked used by `id` if nobody has used it, and `addCoins` (the
// store's addition where the coins are stored, on the same connection) with its coins. A code
// without an amount is used up and credits nothing. A credit the store does not take leaves
// the code unused and throws.
Redemption RedeemTicket(QSqlDatabase db, const std::string& code, const std::string& id,
                        const std::function<std::optional<Money>(Money)>& addCoins);

// The codes not used yet (letter order, case ignored) and the used ones (in the order used).
struct TicketRows {
  std::vector<std::string> Tickets, Used;
};
TicketRows ReadTickets(QSqlDatabase db);

struct TicketApproval {
  int Added = 0;
  int Skipped = 0;  // already in the table in any letter case, repeated in the batch, or `builtinCode`
};
// The batch's codes as new rows of `batch`, each with the amount its code names, in one
// transaction under the table's lock, so two instances approving at once add a code once.
TicketApproval ApproveTickets(QSqlDatabase db, const std::vector<std::string>& codes, const std::string& builtinCode,
                              const QString& batch);

}  // namespace zul::accounts::cluster
