// Adding coins: redeeming a refill ticket (201) and placing a card order (203). On the store
// thread the ticket is marked used (or the order stored) and then the raised balance is
// stored, in one request; the user's record takes the credit back in the main thread, and
// only then is the client answered.
#include <QString>
#include <functional>
#include <memory>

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
    session.StopRequested = true;
}

// An address (or network) past its failures for the minute is answered late with `refuse`,
// and nothing is looked up. False when it may ask now.
bool RefusedLater(Services& s, Session& session, int command, std::function<void()> refuse) {
  const uint32_t delay = s.Throttle.LoginDelay(session.Peer);
  if (!delay) return false;
  session.Suspend();
  s.Throttle.AnswerLater(delay, [next = WhileSuspended(s, session, command, [&s, &session, refuse] {
                                   refuse();
                                   CountRefused(s, session);
                                   return false;
                                 })] { next(nullptr); });
  return true;
}

// To the view and livelog.txt from the store thread: queued to the main thread before the
// credit is written, so a crash during that write still leaves the line behind.
void LogFromStore(const AccountStores& a, const std::string& line) {
  const QString text = QString::fromLatin1(line.c_str());
  a.Log.ToView(text);
  a.Log.ToLive(text.toLatin1() + "\r\n");
}

// The coin value a credit stores when the balance was `expected` before it.
Money Credited(Money expected, Money credit, bool notNegative) {
  const Money coin = expected + credit;
  return notNegative && coin < 0 ? 0 : coin;
}

// Stores `expected` + `credit` for `id`: on the store thread, in the same request that used
// the ticket or stored the order, so that a crash between the two leaves nothing but a used
// ticket without its coins. False when the store did not take it.
bool WriteCredit(AccountStores& a, const std::string& id, Money expected, Money credit,
                 bool notNegative) {
  return notNegative ? a.Chosen().SetCoinNotNegative(id, expected + credit)
                     : a.Chosen().SetCoin(id, expected + credit);
}

// A credit the store did not take: the operator is told, the client is never told it.
void CreditNotStored(Services& s, const std::string& id, Money credit) {
  s.Log.AddLog("Credit of " + CoinText(credit) + " coins for " + id + " not stored");
}

// Back in the main thread after WriteCredit: the asker's record takes the credit too. When
// its balance moved meanwhile (a charge whose write followed ours), the sum is stored again
// before the answer. When the asker is gone, its last write may have replaced ours: the
// credit is added to what the table holds unless that is still our value. A new login of
// the id cannot be on line yet: its requests were queued behind this one.
void FinishCredit(Services& s, Session& session, const std::weak_ptr<const void>& alive,
                  const std::string& id, Money expected, Money credit, bool notNegative,
                  int command) {
  OnlineUser* asker = alive.expired() ? nullptr : session.User();
  if (!asker || asker->UserID != id) {
    auto stored = std::make_shared<bool>(false);
    s.Accounts.Post(
        [id, expected, credit, notNegative, stored](AccountStores& a) {
          Money coin = 0;
          if (!a.Chosen().ReadCoin(id, coin)) return;
          *stored = coin == Credited(expected, credit, notNegative) ||
                    WriteCredit(a, id, coin, credit, notNegative);
        },
        [&s, id, credit, stored](std::exception_ptr error) {
          if (error || !*stored) CreditNotStored(s, id, credit);
        });
    return;
  }
  const bool moved = asker->Balance != expected;
  asker->Balance += credit;
  if (!moved) {
    WhileSuspended(s, session, command, [&session] {
      ReplyBalance(session);
      return false;
    })(nullptr);
    return;
  }
  auto stored = std::make_shared<bool>(false);
  s.Accounts.Post(
      [id, coin = asker->Balance, notNegative, stored](AccountStores& a) {
        *stored = WriteCredit(a, id, coin, 0, notNegative);
      },
      WhileSuspended(s, session, command, [&s, &session, id, credit, stored] {
        // The store holds the balance without the credit: so does the record, and the reply.
        if (!*stored) {
          CreditNotStored(s, id, credit);
          if (OnlineUser* u = session.User()) u->Balance -= credit;
        }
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
    // NotStored: the ticket is used, its credit was not stored.
    enum { Refused, Builtin, Accepted, NoAmount, Failed, NotStored } Result = Refused;
    Money Credit = 0;
    std::string Error;
  };
  if (RefusedLater(s, session, m->Command, [&session] {
        if (const OnlineUser* user = session.User()) ReplyTicketRefused(session, *user);
      }))
    return false;
  auto out = std::make_shared<Outcome>();
  const std::string code = RedeemTicketRequest{*m}.Code();
  const Money expected = u->Balance;
  s.Throttle.GuessStarted(session, server::LoginThrottle::Guess::Refill);
  session.Suspend();
  s.Accounts.Ask(
      [code, out, id = u->UserID, expected, cluster = s.Cluster.Active()](AccountStores& a) {
        accounts::TicketStore& tickets = *a.Tickets;
        if (!tickets.BuiltinCode().empty() && code == tickets.BuiltinCode()) {
          out->Result = Outcome::Builtin;
          out->Credit = BuiltinTicketCoins;
          LogFromStore(a, "Built-in ticket used by " + id + " : 10 coins");
          if (!WriteCredit(a, id, expected, out->Credit, false)) out->Result = Outcome::NotStored;
          return;
        }
        // Every instance's tickets in one table: used and credited in one transaction.
        if (cluster) {
          const auto r = accounts::cluster::RedeemTicket(a.Table->Database(), code, id);
          if (r.Result == accounts::cluster::Redemption::NoAmount) out->Result = Outcome::NoAmount;
          if (r.Result == accounts::cluster::Redemption::NoAccount)
            LogFromStore(a, "Ticket " + code + " not used : no account " + id);
          if (r.Result != accounts::cluster::Redemption::Credited) return;
          out->Result = Outcome::Accepted;
          out->Credit = r.Credit;
          LogFromStore(a, "Ticket " + code + " used by " + id + " : " + CoinText(out->Credit) + " coins");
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
        if (!coins) {
          out->Result = Outcome::NoAmount;
          return;
        }
        out->Result = Outcome::Accepted;
        out->Credit = Money(*coins) * OneCoin;
        LogFromStore(a, "Ticket " + code + " used by " + id + " : " +
                            CoinText(out->Credit) + " coins");
        if (!WriteCredit(a, id, expected, out->Credit, false)) out->Result = Outcome::NotStored;
      },
      [&s, &session, alive = session.Liveness(), id = u->UserID, code, out, expected,
       command = int(m->Command)](std::exception_ptr error) {
        // Only a code the ticket list does not hold was a wrong guess.
        if (!error && out->Result != Outcome::Refused && !alive.expired()) s.Throttle.GuessRight(session);
        if (!error && (out->Result == Outcome::Accepted || out->Result == Outcome::Builtin)) {
          server::Metrics().Redeemed(out->Credit);
          FinishCredit(s, session, alive, id, expected, out->Credit, false, command);
          return;
        }
        if (!error && out->Result == Outcome::NoAmount)
          s.Log.AddLog("Ticket " + code + " used by " + id + " : no amount in the code");
        if (!error && out->Result == Outcome::NotStored) CreditNotStored(s, id, out->Credit);
        if (!error && out->Result == Outcome::Failed)
          s.Log.AddLog("Ticket " + code + " refused, the ticket file cannot be written : " + out->Error);
        WhileSuspended(s, session, command, [&s, &session, guessed = !error && out->Result == Outcome::Refused] {
          if (const OnlineUser* user = session.User()) ReplyTicketRefused(session, *user);
          if (guessed) CountRefused(s, session);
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
  if (s.Mode == ServerMode::Package) {
    ReplyBalance(session);
    return false;
  }
  if (RefusedLater(s, session, m->Command, [&session] { ReplyBalance(session); })) return false;
  if (!order || !SameNoCase(order->Id, u->UserID)) {
    ReplyBalance(session);
    CountRefused(s, session);
    return false;
  }
  struct Outcome {
    Money Amount = 0;
    bool Stored = false;  // the credit, once the order is
  };
  auto out = std::make_shared<Outcome>();
  const Money expected = u->Balance;
  s.Throttle.GuessStarted(session, server::LoginThrottle::Guess::Refill);
  session.Suspend();
  s.Accounts.Ask(
      [order = *order, out, id = u->UserID, expected](AccountStores& a) {
        out->Amount = a.Orders->AddCreditOrder(order);
        if (out->Amount <= 0) return;
        LogFromStore(a, "Credit order by " + id + " : " + CoinText(out->Amount) + " coins");
        out->Stored = WriteCredit(a, id, expected, out->Amount, true);
      },
      [&s, &session, alive = session.Liveness(), id = u->UserID, out, expected,
       command = int(m->Command)](std::exception_ptr error) {
        if (!error && out->Amount > 0 && !alive.expired()) s.Throttle.GuessRight(session);
        if (!error && out->Amount > 0 && out->Stored) {
          server::Metrics().CoinsCredited += out->Amount;
          FinishCredit(s, session, alive, id, expected, out->Amount, true, command);
          return;
        }
        if (!error && out->Amount > 0) CreditNotStored(s, id, out->Amount);
        else if (!error) s.Log.AddLog("Credit order by " + id + " not stored");
        WhileSuspended(s, session, command, [&s, &session, refused = !error && out->Amount <= 0] {
          ReplyBalance(session);
          if (refused) CountRefused(s, session);
          return false;
        })(error);
      });
  return false;
}

}  // namespace zul::handlers
