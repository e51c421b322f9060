// Adding coins: redeeming a refill ticket (201) and placing a card order (203). On the store
// thread the ticket is marked used (or the order stored) and the credit added to the stored
// balance, in one request (the order and its credit in one transaction); back in the main
// thread the user's record takes the balance the store reported, and the client is told it.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "accounts/CreditOrder.h"
#include "accounts/OrderStore.h"
#include "accounts/TicketBatch.h"
#include "accounts/TicketStore.h"
#include "accounts/AtomicFile.h"
#include "accounts/ClusterTickets.h"
#include "accounts/SqlAccountStore.h"
#include "common/CaseFold.h"
#include "handlers/Handlers.h"
#include "handlers/StoreRequest.h"
#include "protocol/Codes.h"
#include "protocol/Requests.h"
#include "protocol/ServerMessageEncoder.h"
#include "server/AccountStoreThread.h"
#include "server/Billing.h"
#include "server/ClusterEvents.h"
#include "server/CoinChanges.h"
#include "server/LoginThrottle.h"
#include "server/MessageLog.h"
#include "server/Metrics.h"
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
  ReplyTextMessage(session.Reply,
                   *PrivateTextMessage("Ticket Counter", user.UserID,
                                       "The ticket is not available in current ticket database..."));
}

void ReplyBalance(Session& session) {
  if (const OnlineUser* u = session.User()) ReplyMoney(session.Reply, MSG_BALANCE, u->Balance);
}

// A refused code or order is a guess that failed, counted as a failed login is: the
// connection ends once it has used up its tries.
void CountRefused(Services& s, Session& session) {
  if (s.Throttle.LoginFailed(session, server::LoginThrottle::Guess::Refill))
    session.RequestStop();
}

// An address (or network) past its failures for the minute is answered late with `refuse`,
// and nothing is looked up; one that only guesses still under way put past it waits for their
// answers, as a login does. Otherwise `ask` runs, now or once the wait is over; it says
// whether it handed the command on.
Handed Throttled(Services& s, Session& session, int command, std::function<void()> refuse,
                 std::function<Handed()> ask, bool counted = false) {
  if (s.Throttle.WaitsForGuesses(session.Peer, counted)) {
    session.Suspend();
    ThenLater(s, session, command, server::LoginThrottle::PollMs, [&s, &session, command, refuse, ask] {
      return Throttled(s, session, command, refuse, ask, true);
    });
    return Handed::Suspended;
  }
  if (const uint32_t delay = s.Throttle.LoginDelay(session.Peer)) {
    session.Suspend();
    ThenLater(s, session, command, delay, [&s, &session, refuse] {
      refuse();
      CountRefused(s, session);
      return Handed::Done;
    });
    return Handed::Suspended;
  }
  return ask();
}

// To the view and livelog.txt from the store thread, queued to the main thread at once: a
// ticket's line comes before its credit is written, so a crash during that write still
// leaves it behind.
void LogFromStore(const AccountStores& a, const std::string& line) {
  const QString text = QString::fromLatin1(line.c_str());
  a.Log.ToView(text);
  a.Log.ToLive(text.toLatin1() + "\r\n");
}

// Adds `credit` to what `id` holds: on the store thread, in the same request that used the
// ticket or stored the order, so that a crash between the two leaves nothing but a used
// ticket without its coins. The balance then stored, or nothing when it was not taken.
std::optional<Money> AddCredit(AccountStores& a, const std::string& id, Money credit,
                               accounts::BelowZero rule) {
  const accounts::CoinChange change = a.Chosen().AddCoin(id, credit, rule);
  if (change.Result != accounts::CoinChange::Stored) return std::nullopt;
  return change.Coin;
}

// A credit the store did not take: the operator is told, the client is never told it.
void CreditNotStored(Services& s, const std::string& id, Money credit) {
  s.Log.AddLog("Credit of " + CoinText(credit) + " coins for " + id + " not stored");
}

// Back in the main thread: the asker's record takes the balance the store reported, and the
// client is told that figure. Gone meanwhile, the credit is stored all the same.
void FinishCredit(Services& s, Session& session, const std::weak_ptr<const void>& alive,
                  const std::string& id, Money stored, int command) {
  if (alive.expired()) return;
  if (OnlineUser* u = session.User()) s.Billing.Coins().Stored(u->Slot, id, stored);
  WhileSuspended(s, session, command, [&session, stored] {
    ReplyMoney(session.Reply, MSG_BALANCE, stored);
    return Handed::Done;
  })(nullptr);
}

struct TicketOutcome {
  // NotStored: the ticket is used, its credit was not stored.
  // NoAccount: nothing holds a balance for the id, so no ticket is used for it.
  enum { Refused, Builtin, Accepted, NoAmount, Failed, NotStored, NoAccount } Result = Refused;
  Money Credit = 0;
  Money Stored = 0;  // the balance with the credit
  std::string Error;
};

void CreditTicket(AccountStores& a, const std::string& id, TicketOutcome& out) {
  const auto stored = AddCredit(a, id, out.Credit, accounts::BelowZero::Kept);
  if (stored) out.Stored = *stored;
  else out.Result = TicketOutcome::NotStored;
}

// Every instance's tickets in one table: used and credited in one transaction.
void RedeemClusterTicket(AccountStores& a, const std::string& code, const std::string& id, TicketOutcome& out) {
  if (!a.Table->Connected()) throw accounts::AccountStoreError("account table not connected");
  const auto r = accounts::cluster::RedeemTicket(a.Table->Database(), code, id, [&](Money coins) {
    return AddCredit(a, id, coins, accounts::BelowZero::Kept);
  });
  if (r.Result == accounts::cluster::Redemption::NoAmount) out.Result = TicketOutcome::NoAmount;
  if (r.Result != accounts::cluster::Redemption::Credited) return;
  out.Result = TicketOutcome::Accepted;
  out.Credit = r.Credit;
  out.Stored = r.Balance;
  LogFromStore(a, "Ticket " + code + " used by " + id + " : " + CoinText(out.Credit) + " coins");
}

// On the store thread: the code checked, used and credited.
void RedeemOnStore(AccountStores& a, const std::string& code, const std::string& id, bool cluster,
                   TicketOutcome& out) {
  accounts::TicketStore& tickets = *a.Tickets;
  if (!tickets.BuiltinCode().empty() && code == tickets.BuiltinCode()) {
    out.Result = TicketOutcome::Builtin;
    out.Credit = BuiltinTicketCoins;
    LogFromStore(a, "Built-in ticket used by " + id + " : 10 coins");
    CreditTicket(a, id, out);
    return;
  }
  if (!a.Chosen().AccountExists(id)) {
    out.Result = TicketOutcome::NoAccount;
    return;
  }
  if (cluster) return RedeemClusterTicket(a, code, id, out);
  try {
    if (!tickets.UseTicket(code)) return;
  } catch (const accounts::FileWriteError& e) {
    out.Result = TicketOutcome::Failed;
    out.Error = e.what();
    return;
  }
  // Used before its amount is read: a code without one is used up and credits nothing.
  const auto coins = accounts::TicketAmount(code);
  if (!coins) {
    out.Result = TicketOutcome::NoAmount;
    return;
  }
  out.Result = TicketOutcome::Accepted;
  out.Credit = Money(*coins) * OneCoin;
  LogFromStore(a, "Ticket " + code + " used by " + id + " : " + CoinText(out.Credit) + " coins");
  CreditTicket(a, id, out);
}

// Back in the main thread: the credit told, or the refusal logged and answered.
void TicketAnswered(Services& s, Session& session, const std::weak_ptr<const void>& alive, const std::string& id,
                    const std::string& code, const TicketOutcome& out, int command, std::exception_ptr error) {
  // Only a code the ticket list does not hold was a wrong guess.
  if (!error && out.Result != TicketOutcome::Refused && !alive.expired()) s.Throttle.GuessRight(session);
  if (!error && (out.Result == TicketOutcome::Accepted || out.Result == TicketOutcome::Builtin)) {
    server::Metrics().Redeemed(out.Credit);
    FinishCredit(s, session, alive, id, out.Stored, command);
    return;
  }
  if (!error && out.Result == TicketOutcome::NoAccount)
    s.Log.AddLog("Ticket " + code + " refused : " + id + " has no stored balance");
  if (!error && out.Result == TicketOutcome::NoAmount)
    s.Log.AddLog("Ticket " + code + " used by " + id + " : no amount in the code");
  if (!error && out.Result == TicketOutcome::NotStored) CreditNotStored(s, id, out.Credit);
  if (!error && out.Result == TicketOutcome::Failed)
    s.Log.AddLog("Ticket " + code + " refused, the ticket file cannot be written : " + out.Error);
  WhileSuspended(s, session, command, [&s, &session, guessed = !error && out.Result == TicketOutcome::Refused] {
    if (const OnlineUser* user = session.User()) ReplyTicketRefused(session, *user);
    if (guessed) CountRefused(s, session);
    return Handed::Done;
  })(error);
}

// The ticket's use and its credit, in one store request.
Handed AskRedemption(Services& s, Session& session, const MessagePtr& m) {
  const OnlineUser* u = session.User();
  if (!u) return Handed::Done;
  auto out = std::make_shared<TicketOutcome>();
  const std::string code = RedeemTicketRequest{*m}.Code();
  s.Throttle.GuessStarted(session, server::LoginThrottle::Guess::Refill);
  session.Suspend();
  s.Accounts.Ask(
      [code, out, id = u->UserID, cluster = s.Cluster.Active()](AccountStores& a) {
        RedeemOnStore(a, code, id, cluster, *out);
      },
      [&s, &session, alive = session.Liveness(), id = u->UserID, code, out,
       command = int(m->Command)](std::exception_ptr error) {
        TicketAnswered(s, session, alive, id, code, *out, command, error);
      });
  return Handed::Suspended;
}

// The order's row and its credit, in one store request; an order for another account, like a
// malformed one, is a refused guess and stores nothing.
Handed AskCreditOrder(Services& s, Session& session, const MessagePtr& m,
                      const std::optional<accounts::CreditOrder>& order) {
  const OnlineUser* u = session.User();
  if (!u) return Handed::Done;
  if (!order || !SameNoCase(order->Id, u->UserID)) {
    ReplyBalance(session);
    CountRefused(s, session);
    return Handed::Done;
  }
  struct Outcome {
    Money Amount = 0;   // 0: neither the order nor its credit was stored
    Money Refused = 0;  // an order kept out because the store did not take its credit
    Money Stored = 0;   // the balance with the credit
  };
  auto out = std::make_shared<Outcome>();
  s.Throttle.GuessStarted(session, server::LoginThrottle::Guess::Refill);
  session.Suspend();
  s.Accounts.Ask(
      [order = *order, out, id = u->UserID](AccountStores& a) {
        out->Amount = a.Orders->AddCreditOrder(order, [&](Money amount) {
          const auto stored = AddCredit(a, id, amount, accounts::BelowZero::StoredAsZero);
          if (stored) out->Stored = *stored;
          else out->Refused = amount;
          return stored.has_value();
        });
        if (out->Amount > 0)
          LogFromStore(a, "Credit order by " + id + " : " + CoinText(out->Amount) + " coins");
      },
      [&s, &session, alive = session.Liveness(), id = u->UserID, out,
       command = int(m->Command)](std::exception_ptr error) {
        // An order whose credit the store did not take was no wrong guess.
        const bool taken = out->Amount > 0 || out->Refused > 0;
        if (!error && taken && !alive.expired()) s.Throttle.GuessRight(session);
        if (!error && out->Amount > 0) {
          server::Metrics().CoinsCredited += out->Amount;
          FinishCredit(s, session, alive, id, out->Stored, command);
          return;
        }
        if (!error && out->Refused > 0) CreditNotStored(s, id, out->Refused);
        if (!error) s.Log.AddLog("Credit order by " + id + " not stored");
        WhileSuspended(s, session, command, [&s, &session, refused = !error && !taken] {
          ReplyBalance(session);
          if (refused) CountRefused(s, session);
          return Handed::Done;
        })(error);
      });
  return Handed::Suspended;
}

}  // namespace

Handled RedeemTicket(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  if (!u) return Handled::Done;
  // The record file keeps no balance (every login there reports 10,000 coins): a ticket
  // redeemed there would be gone and its coins with it.
  if (s.Mode == ServerMode::Package) {
    ReplyTicketRefused(session, *u);
    return Handled::Done;
  }
  Throttled(
      s, session, m->Command,
      [&session] {
        if (const OnlineUser* user = session.User()) ReplyTicketRefused(session, *user);
      },
      [&s, &session, m] { return AskRedemption(s, session, m); });
  return Handled::Done;
}

Handled CreditOrder(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  if (!u) return Handled::Done;
  auto order = accounts::ParseCreditOrder(CreditOrderRequest{*m}.OrderText());
  // An order for another account, like a malformed one, stores nothing; in package mode
  // nothing either, since the record file cannot keep the coins.
  if (s.Mode == ServerMode::Package) {
    ReplyBalance(session);
    return Handled::Done;
  }
  Throttled(s, session, m->Command, [&session] { ReplyBalance(session); },
            [&s, &session, m, order] { return AskCreditOrder(s, session, m, order); });
  return Handled::Done;
}

}  // namespace zul::handlers
