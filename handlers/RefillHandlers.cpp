// Adding coins: redeeming a refill ticket (201) and placing a card order (203). The ticket
// is marked used, or the order stored, on the store thread; then the balance is raised in
// the main thread, where the user's record is, and stored; only then is the client answered.
#include <memory>

#include "accounts/CreditOrder.h"
#include "accounts/OrderStore.h"
#include "accounts/TicketBatch.h"
#include "accounts/TicketStore.h"
#include "accounts/AtomicFile.h"
#include "common/CaseFold.h"
#include "handlers/Handlers.h"
#include "handlers/StoreRequest.h"
#include "protocol/Codes.h"
#include "protocol/Requests.h"
#include "protocol/ServerMessageEncoder.h"
#include "server/AccountStoreThread.h"
#include "server/Billing.h"
#include "server/MessageLog.h"
#include "state/OnlineUser.h"
#include "state/ServerState.h"

namespace zul::handlers {

using namespace zul::protocol;
using namespace zul::state;
using server::AccountStores;
using server::Services;
using settings::ServerMode;

namespace {

constexpr Money BuiltinTicketCoins = 10 * OneCoin;

void ReplyTicketRefused(Session& session, const OnlineUser& user) {
  Message m;
  m.Text1 = "Ticket Counter";
  m.Text2 = user.UserID;
  m.Text3 = "The ticket is not available in current ticket database...";
  m.P1 = static_cast<uint8_t>(m.Text1.size());
  m.P2 = static_cast<uint8_t>(m.Text2.size());
  m.P3 = static_cast<uint8_t>(m.Text3.size());
  ReplyTextMessage(session.Reply, m);
}

void ReplyBalance(Session& session) {
  if (const OnlineUser* u = session.User()) ReplyMoney(session.Reply, MSG_BALANCE, u->Balance);
}

// Raises the balance of `id` by `credit` and stores it (SetCoin, or SetCoinNotNegative for
// orders). Runs whether or not the asking connection is still there, because the ticket is
// used or the order stored already: the credit goes to the record that holds the balance
// (the asker's, or the same account logged in again), or straight to the store when the
// account is no longer on line. The asker, when still there, is answered once it is stored.
void StoreCredit(Services& s, Session& session, const std::weak_ptr<const void>& alive,
                 const std::string& id, Money credit, bool notNegative, int command) {
  OnlineUser* asker = alive.expired() ? nullptr : session.User();
  OnlineUser* holder = asker && asker->UserID == id ? asker : s.State.FindOnline(id);
  if (!holder) {
    auto found = std::make_shared<bool>(false);
    s.Accounts.Post(
        [id, credit, notNegative, found](AccountStores& a) {
          Money coin = 0;
          if (!(*found = a.Chosen().ReadCoin(id, coin))) return;
          if (notNegative) a.Chosen().SetCoinNotNegative(id, coin + credit);
          else a.Chosen().SetCoin(id, coin + credit);
        },
        [&s, id, credit, found](std::exception_ptr error) {
          if (error || !*found)
            s.Log.AddLog("Credit of " + server::FormatCoins(credit) + " coins for " + id +
                         " not stored");
        });
    return;
  }
  holder->Balance += credit;
  auto write = [id, coin = holder->Balance, notNegative](AccountStores& a) {
    if (notNegative) a.Chosen().SetCoinNotNegative(id, coin);
    else a.Chosen().SetCoin(id, coin);
  };
  if (holder != asker) {
    s.Accounts.Post(write);
    return;
  }
  s.Accounts.Post(write, WhileSuspended(s, session, command, [&session] {
                    ReplyBalance(session);
                    return false;
                  }));
}

}  // namespace

bool RedeemTicket(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  if (!u) return false;
  // The record file keeps no balance (every login there reports 10,000 coins): a ticket
  // redeemed there would be gone and its coins with it.
  if (s.Mode == ServerMode::Package) {
    ReplyTicketRefused(session, *u);
    return false;
  }
  struct Outcome {
    enum { Refused, Builtin, Accepted, NoAmount, Failed } Result = Refused;
    int Coins = 0;
    std::string Error;
  };
  auto out = std::make_shared<Outcome>();
  const std::string code = RedeemTicketRequest{*m}.Code();
  session.Suspend();
  s.Accounts.Post(
      [code, out](AccountStores& a) {
        accounts::TicketStore& tickets = *a.Tickets;
        if (!tickets.BuiltinCode().empty() && code == tickets.BuiltinCode()) {
          out->Result = Outcome::Builtin;
          return;
        }
        try {
          if (!tickets.UseTicket(code)) return;
        } catch (const accounts::FileWriteError& e) {
          out->Result = Outcome::Failed;
          out->Error = e.what();
          return;
        }
        // Used before its amount is read: a code without one is used up and credits nothing.
        const auto coins = accounts::TicketAmount(code);
        out->Result = coins ? Outcome::Accepted : Outcome::NoAmount;
        out->Coins = coins.value_or(0);
      },
      [&s, &session, alive = session.Liveness(), id = u->UserID, code, out,
       command = int(m->Command)](std::exception_ptr error) {
        if (!error && (out->Result == Outcome::Accepted || out->Result == Outcome::Builtin)) {
          const Money credit = out->Result == Outcome::Builtin ? BuiltinTicketCoins
                                                               : Money(out->Coins) * OneCoin;
          // Logged before the credit is stored: a crash in between leaves this line for the
          // operator, and a used code without its coins, never coins twice.
          s.Log.AddLog(out->Result == Outcome::Builtin
                           ? "Built-in ticket used by " + id + " : 10 coins"
                           : "Ticket " + code + " used by " + id + " : " +
                                 server::FormatCoins(credit) + " coins");
          StoreCredit(s, session, alive, id, credit, false, command);
          return;
        }
        if (!error && out->Result == Outcome::NoAmount)
          s.Log.AddLog("Ticket " + code + " used by " + id + " : no amount in the code");
        if (!error && out->Result == Outcome::Failed)
          s.Log.AddLog("Ticket " + code + " refused, the ticket file cannot be written : " + out->Error);
        WhileSuspended(s, session, command, [&session] {
          if (const OnlineUser* user = session.User()) ReplyTicketRefused(session, *user);
          return false;
        })(error);
      });
  return false;
}

bool CreditOrder(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  if (!u) return false;
  auto order = accounts::ParseCreditOrder(CreditOrderRequest{*m}.OrderText());
  // An order for another account, like a malformed one, stores nothing; in package mode
  // nothing either, since the record file cannot keep the coins.
  if (s.Mode == ServerMode::Package || !order || !SameNoCase(order->Id, u->UserID)) {
    ReplyBalance(session);
    return false;
  }
  auto amount = std::make_shared<Money>(0);
  session.Suspend();
  s.Accounts.Post(
      [order = *order, amount](AccountStores& a) { *amount = a.Orders->AddCreditOrder(order); },
      [&s, &session, alive = session.Liveness(), id = u->UserID, amount,
       command = int(m->Command)](std::exception_ptr error) {
        if (!error && *amount > 0) {
          s.Log.AddLog("Credit order by " + id + " : " + server::FormatCoins(*amount) + " coins");
          StoreCredit(s, session, alive, id, *amount, true, command);
          return;
        }
        if (!error) s.Log.AddLog("Credit order by " + id + " not stored");
        WhileSuspended(s, session, command, [&session] {
          ReplyBalance(session);
          return false;
        })(error);
      });
  return false;
}

}  // namespace zul::handlers
