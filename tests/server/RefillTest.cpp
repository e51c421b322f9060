// Adding coins over the wire: refill tickets (201) and card orders (203), answered only once
// the ticket is used or the order stored, and the balance stored.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QSqlQuery>

#include "LiveServer.h"
#include "accounts/OrderStore.h"
#include "accounts/TicketStore.h"
#include "common/Tick.h"
#include "server/LoginThrottle.h"

namespace zul {
namespace {
using namespace zul::client;
using test::LiveServer;
using test::PumpUntil;

// Amounts are in fractions of a coin: the tests below expect an order of 12.5 coins to add 125000,
// which makes one coin 10000.
constexpr Money Start = 20 * OneCoin;  // a new account's coins
const std::string Refused = "The ticket is not available in current ticket database...";

void Approve(LiveServer& s, std::vector<std::string> codes) {
  // The lambda captures the local codes by reference, which relies on Wait returning only after it
  // has run. The helpers below hand results out of the stores in the same way.
  s.core->Accounts().Wait([&](AccountStores& a) { a.Tickets->Approve(codes); });
}

// The balance a 202 reports, or -1 when the reply was something else.
Money Redeem(client::Connection& c, const std::string& code, std::string* refusal = nullptr) {
  if (!c.Send(RedeemTicket(code))) return -1;
  // Frames other than 202 and 132 are skipped. Each one read starts a new wait of 3000 ms, so the
  // limit is on silence and not on the whole call.
  for (;;) {
    auto f = c.Next(3000);
    if (!f) return -1;
    if (f->Code == 202) return f->I64(0);
    if (f->Code == 132) {
      // The refusal holds three texts, each behind a length byte, so each offset is worked out
      // from the lengths before it. With "Ticket Counter" (14) and "kim001" (6), the texts start
      // at 0, 1 + 14 = 15 and 2 + 14 + 6 = 22.
      if (refusal) *refusal = f->Text(0) + "|" + f->Text(1 + f->U8(0)) + "|" +
                              f->Text(2 + f->U8(0) + f->U8(1 + f->U8(0)));
      // A refusal has its own value so that a test expecting one cannot pass on a failed send or
      // on silence, which give -1.
      return -2;
    }
  }
}

// An order has no refusal message of its own: the reply is a 202 either way, and a refused order
// shows only as an unchanged balance.
Money Order(client::Connection& c, const std::string& text) {
  const uint8_t key[5] = {9, 200, 3, 77, 254};
  if (!c.Send(CreditOrder(ScrambleOrder(text, key)))) return -1;
  auto f = c.NextOf(202);
  return f ? f->I64(0) : -1;
}

std::vector<std::string> Used(LiveServer& s) {
  std::vector<std::string> used;
  s.core->Accounts().Wait([&](AccountStores& a) { used = a.Tickets->Used(); });
  return used;
}

// A store that throws while listing its rows counts as holding none, so 0 means that no order
// could be read back.
size_t OrderRows(LiveServer& s) {
  size_t n = 0;
  s.core->Accounts().Wait([&](AccountStores& a) {
    try {
      n = a.Orders->Rows().size();
    } catch (const accounts::AccountStoreError&) {
    }
  });
  return n;
}

// A new core in the same directory, as after a restart of the server.
void Restart(LiveServer& s) {
  s.core->Shutdown();
  // The old core is destroyed before the new one is built. Assigning the new one directly would
  // construct it first, and two cores would then share the directory for a moment.
  s.core.reset();
  s.core = std::make_unique<ServerCore>(s.dir.path());
  s.core->SetPort(0);
  s.core->Activation().Activate();
  s.core->ToggleRunning();
}

// The last three digits of a code are its amount: 010 gives 10 coins and 100 gives 100. The first
// ticket is spent before the restart and the second after it, so both the approved and the used
// lists have to survive on disk.
TEST(RedeemTicket, ATicketCreditsItsAmountOnceAlsoAfterARestart) {
  LiveServer s("service");
  Approve(s, {"FffQWEDNABCRT010", "FffASDDNABCFG100"});
  auto c = s.TableAccount("kim001");
  ASSERT_TRUE(c);
  EXPECT_EQ(Redeem(*c, "FffQWEDNABCRT010"), Start + 10 * OneCoin);
  std::string refusal;
  EXPECT_EQ(Redeem(*c, "FffQWEDNABCRT010", &refusal), -2);
  EXPECT_EQ(refusal, "Ticket Counter|kim001|" + Refused);
  EXPECT_TRUE(s.LogContains("Ticket FffQWEDNABCRT010 used by kim001 : 10 coins"));
  // In the working directory when [Tickets] Directory is not set.
  EXPECT_TRUE(QFile::exists(s.dir.filePath("TicketDB.QDB")));
  EXPECT_TRUE(QFile::exists(s.dir.filePath("UsedTicketDB.QDB")));
  c.reset();

  Restart(s);
  c = s.LoggedIn("kim001");
  ASSERT_TRUE(c);
  EXPECT_EQ(Redeem(*c, "FffQWEDNABCRT010"), -2);
  // 20 coins at the start, 10 from before the restart and 100 now make 130, which is Start + 110.
  // A lost first credit would show here as Start + 100.
  EXPECT_EQ(Redeem(*c, "fffasddnabcfg100"), Start + 110 * OneCoin) << "lower case is the same code";
  Money stored = 0;
  s.core->Accounts().Wait([&](AccountStores& a) { a.Table->ReadCoin("kim001", stored); });
  EXPECT_EQ(stored, Start + 110 * OneCoin);
  EXPECT_EQ(Used(s), (std::vector<std::string>{"FffQWEDNABCRT010", "fffasddnabcfg100"})) << "as typed";
}

TEST(RedeemTicket, ACodeWithoutAnAmountIsUsedUpAndCreditsNothing) {
  LiveServer s("service");
  Approve(s, {"FffQWEDNABCRTxyz"});
  auto c = s.TableAccount("kim001");
  // The code is approved but ends in "xyz", so no amount can be read from it. The client sees an
  // ordinary refusal, yet the code still moves to the used list: a refusal alone does not mean the
  // ticket is still there to redeem.
  EXPECT_EQ(Redeem(*c, "FffQWEDNABCRTxyz"), -2);
  EXPECT_EQ(Used(s), std::vector<std::string>{"FffQWEDNABCRTxyz"});
  EXPECT_TRUE(s.LogContains("no amount in the code"));
}

TEST(RedeemTicket, ACreditSurvivesTheClientLeavingAtOnce) {
  LiveServer s("service");
  Approve(s, {"FffQWEDNABCRT050"});
  auto c = s.TableAccount("kim001");
  ASSERT_TRUE(c->Send(RedeemTicket("FffQWEDNABCRT050")));
  c->Close();
  // A used ticket does not yet prove a stored credit, so this wait is only the first half; the
  // balance is read after the round trip below.
  ASSERT_TRUE(PumpUntil([&] { return s.State().OnlineUsers.empty() && Used(s).size() == 1; }));
  c = s.LoggedIn("kim001");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Send(BalanceQuery("nobody")));  // a round trip: every earlier write is done
  c->NextOf(210);
  Money stored = 0;
  s.core->Accounts().Wait([&](AccountStores& a) { a.Table->ReadCoin("kim001", stored); });
  EXPECT_EQ(stored, Start + 50 * OneCoin);
}

TEST(Refill, ACreditTheStoreRefusesIsLoggedAndNeverToldToTheClient) {
  LiveServer s("service");
  Approve(s, {"FffQWEDNABCRT010"});
  auto c = s.TableAccount("kim001");
  ASSERT_TRUE(c);
  // The disk is full: every change of a balance fails in the database itself.
  s.core->Accounts().Wait([](AccountStores& a) {
    QSqlQuery q(a.Table->Database());
    // The trigger stops only updates of the Coin column. Balances can still be read, and an order
    // row could still be inserted by itself, so finding no row afterwards shows that an order is
    // not left behind when its credit fails.
    ASSERT_TRUE(q.exec("CREATE TRIGGER full BEFORE UPDATE OF Coin ON VUSERS "
                       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  });
  EXPECT_EQ(Redeem(*c, "FffQWEDNABCRT010"), -2) << "the ticket's coins are not stored";
  EXPECT_TRUE(s.LogContains("Credit of 10 coins for kim001 not stored"));
  EXPECT_EQ(Redeem(*c, "5820367253085"), -2);
  EXPECT_EQ(Order(*c, "KIM001\r\nVisa\r\nKim Su\r\n12.5\r\n12/07\r\n4929123456781234"), Start)
      << "answered with the stored balance";
  EXPECT_EQ(OrderRows(s), 0u) << "no order is kept without its coins";
  EXPECT_TRUE(s.LogContains("Credit order by kim001 not stored"));
  Money stored = 0;
  s.core->Accounts().Wait([&](AccountStores& a) { a.Table->ReadCoin("kim001", stored); });
  EXPECT_EQ(stored, Start);
  // The balance kept in memory for the online user is checked as well as the stored one, since a
  // credit applied there too early would leave the two apart.
  EXPECT_EQ(Follow(*s.State().LookupOnline("kim001"))->Balance, Start);
}

TEST(CreditOrder, AnOrderIsStoredThenCredited) {
  LiveServer s("service");
  auto c = s.TableAccount("kim001");
  ASSERT_TRUE(c);
  // The id is sent in upper case for the account kim001 and is still taken as its own.
  EXPECT_EQ(Order(*c, "KIM001\r\nVisa\r\nKim Su\r\n12.5\r\n12/07\r\n4929123456781234"),
            Start + 125000);
  EXPECT_EQ(OrderRows(s), 1u);
  Money stored = 0;
  s.core->Accounts().Wait([&](AccountStores& a) { a.Table->ReadCoin("kim001", stored); });
  EXPECT_EQ(stored, Start + 125000);
}

TEST(CreditOrder, MalformedOrOtherAccountsOrdersStoreNothing) {
  LiveServer s("service");
  auto c = s.TableAccount("kim001");
  ASSERT_TRUE(c);
  EXPECT_EQ(Order(*c, "kim001\r\nVisa\r\nKim Su\r\n12.5\r\n12/07\r\n"), Start) << "five lines";
  EXPECT_EQ(Order(*c, ""), Start) << "a block of five bytes";
  // Bare line feeds are not what gets this refused: the card number test below has orders accepted
  // with them. Only the id differs from the account logged in.
  EXPECT_EQ(Order(*c, "lee002\nVisa\nKim Su\n12.5\n12/07\n4929123456781234"), Start)
      << "another account's id";
  EXPECT_EQ(Order(*c, "kim001\nVisa\nKim Su\nlots\n12/07\n4929123456781234"), Start);
  ASSERT_TRUE(c->Send(CreditOrder({1, 2, 3})));
  EXPECT_EQ(c->NextOf(202)->I64(0), Start) << "shorter than its key";
  EXPECT_EQ(OrderRows(s), 0u);
}

TEST(CreditOrder, TheCardNumberIsInNoLogAndNotInTheClearInTheDatabase) {
  LiveServer s("service");
  auto c = s.TableAccount("kim001");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Order(*c, "kim001\nVisa\nKim Su\n1\n12/07\n4929123456781234"), Start + (i + 1) * OneCoin);
  // Only the first four digits are searched for, so a shortened or partly masked number in the log
  // would fail the test too.
  for (const QString& line : s.core->MessageLog().Lines())
    EXPECT_FALSE(line.contains("4929")) << line.toStdString();
  c.reset();
  s.core->Shutdown();
  s.core->Accounts().Wait([](AccountStores&) {});  // the table is closed
  QDirIterator files(s.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  // Counting the files keeps the test from passing on a directory where nothing was found to
  // search.
  int looked = 0;
  while (files.hasNext()) {
    const QString path = files.next();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("4929123456781234")) << path.toStdString();
    ++looked;
  }
  EXPECT_GE(looked, 3);  // RAVAZE.db, livelog.txt, the key file at least
}

// The record-file modes other than the package keep coins on the account table, for the ids
// it holds. A record-file account the table lacks has no balance to add to: its ticket is not
// used up and its order not kept.
TEST(Refill, AnAccountWithoutAStoredBalanceUsesNoTicketAndKeepsNoOrder) {
  LiveServer s("premium");
  Approve(s, {"FffQWEDNABCRT010"});
  s.AddAccount("alice", "secret1");
  s.AddAccount("bobby", "secret1");
  // Bobby gets a row in the account table beside his record-file account, while alice has the
  // record only. That row is the one difference between them that matters here.
  s.core->Accounts().Wait([](AccountStores& a) { a.Table->CreateAccount("bobby", "pw", ""); });
  auto alice = s.LoggedIn("alice");
  ASSERT_TRUE(alice);
  EXPECT_EQ(Redeem(*alice, "FffQWEDNABCRT010"), -2);
  EXPECT_TRUE(s.LogContains("Ticket FffQWEDNABCRT010 refused : alice has no stored balance"));
  EXPECT_TRUE(Used(s).empty());
  EXPECT_EQ(Order(*alice, "alice\nVisa\nAl\n10\n12/07\n4929123456781234"), 10000 * OneCoin);
  EXPECT_EQ(OrderRows(s), 0u);
  // One the table holds is told what the table holds.
  auto bobby = s.LoggedIn("bobby");
  ASSERT_TRUE(bobby);
  // This is the same code alice was refused, so its success also proves that her attempt left the
  // ticket unspent.
  EXPECT_EQ(Redeem(*bobby, "FffQWEDNABCRT010"), Start + 10 * OneCoin);
  EXPECT_EQ(Follow(*s.State().LookupOnline("bobby"))->Balance, Start + 10 * OneCoin);
}

TEST(Refill, PackageModeConsumesNoTicketAndStoresNoOrder) {
  LiveServer s;  // package
  Approve(s, {"FffQWEDNABCRT010"});
  s.AddAccount("alice", "secret1");
  auto c = s.LoggedIn("alice");
  ASSERT_TRUE(c);
  EXPECT_EQ(Redeem(*c, "FffQWEDNABCRT010"), -2);
  EXPECT_EQ(Redeem(*c, "5820367253085"), -2);
  EXPECT_EQ(Order(*c, "alice\nVisa\nAl\n10\n12/07\n4929123456781234"), 10000 * OneCoin);
  EXPECT_TRUE(Used(s).empty());
  EXPECT_EQ(OrderRows(s), 0u);
}

// A start with a built-in code in force says so once, naming the key; the shipped settings
// leave it empty (off), an absent key keeps the code.
struct BuiltinStart {
  const char* Name;
  const char* Type;
  const char* Ini;
  int Warnings;
};

class BuiltinCodeWarning : public ::testing::TestWithParam<BuiltinStart> {};

TEST_P(BuiltinCodeWarning, OneLineNamingTheKeyWhenACodeIsInForce) {
  const BuiltinStart& c = GetParam();
  LiveServer s(c.Type, c.Ini);
  // Lines that mention the key are counted rather than just looked for, so a warning given twice
  // fails as well as a missing one.
  int lines = 0;
  for (const QString& l : s.core->MessageLog().Lines())
    if (l.contains("[Tickets] BuiltinCode")) ++lines;
  EXPECT_EQ(lines, c.Warnings);
  if (c.Warnings)
    EXPECT_TRUE(s.LogHas("Warning: [Tickets] BuiltinCode is set: one ticket code is accepted every "
                         "time for 10 coins; set it empty to turn it off"));
}

// The last case also leaves the key absent, like the first, but expects no warning because package
// mode redeems no tickets. The names become test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Starts, BuiltinCodeWarning,
    ::testing::Values(BuiltinStart{"AbsentKeyKeepsTheCode", "service", "", 1},
                      BuiltinStart{"OwnCode", "service", "[Tickets]\nBuiltinCode=12345\n", 1},
                      BuiltinStart{"EmptyIsOff", "service", "[Tickets]\nBuiltinCode=\n", 0},
                      BuiltinStart{"PackageRedeemsNothing", "package", "", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// Refills guessed: a refused ticket or order counts as a failed login, for the connection and
// for its address.
struct RefillGuess {
  const char* Name;
  // Refused builds a message the store turns down and Valid one it would accept. They are plain
  // function pointers, so the lambdas in the table must not capture anything.
  Bytes (*Refused)();
  Bytes (*Valid)();
  bool (*IsRefusal)(const Frame&);
  bool (*StoreTouched)(LiveServer&);
};

Bytes OrderBytes(const std::string& text) {
  const uint8_t key[5] = {9, 200, 3, 77, 254};
  return CreditOrder(ScrambleOrder(text, key));
}

// A refused order is recognised by a 202 that still reports Start, which works only while nothing
// has been credited. Once the valid order goes through, the reply is Start + 125000 and no longer
// counts as a refusal.
const RefillGuess RefillGuesses[] = {
    {"Ticket", [] { return RedeemTicket("FffZZZDNABCZZ010"); },
     [] { return RedeemTicket("FffQWEDNABCRT010"); },
     [](const Frame& f) { return f.Code == 132; },
     [](LiveServer& s) { return !Used(s).empty(); }},
    {"Order", [] { return OrderBytes("lee002\nVisa\nKim Su\n12.5\n12/07\n4929123456781234"); },
     [] { return OrderBytes("kim001\r\nVisa\r\nKim Su\r\n12.5\r\n12/07\r\n4929123456781234"); },
     [](const Frame& f) { return f.Code == 202 && f.I64(0) == Start; },
     [](LiveServer& s) { return OrderRows(s) != 0; }},
};

// The first refill reply (132 or 202) within `ms`, keep-alives and the rest skipped.
std::optional<Frame> RefillReply(client::Connection& c, int ms) {
  // One clock covers the whole wait, so skipped frames do not extend it: with 400 ms allowed and a
  // keep-alive after 300, 100 are left. The test that expects no answer depends on this.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    auto f = c.Next(int(ms - t.elapsed()));
    if (!f) return f;
    if (f->Code == 132 || f->Code == 202) return f;
  }
  return std::nullopt;
}

class RefillGuessing : public ::testing::TestWithParam<RefillGuess> {};

TEST_P(RefillGuessing, TheFifthRefusalOnAConnectionEndsIt) {
  const RefillGuess& g = GetParam();
  LiveServer s("service");
  auto c = s.TableAccount("kim001");
  ASSERT_TRUE(c);
  // Six refusals go out in one write, so the sixth is already on its way when the fifth ends the
  // connection. Exactly five answers show that it was not served.
  Bytes six;
  for (int i = 0; i < 6; ++i) {
    const Bytes one = g.Refused();
    six.insert(six.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(c->Send(six));
  int refused = 0;
  while (auto f = RefillReply(*c, 3000)) refused += g.IsRefusal(*f);
  // The loop above also ends after 3000 ms of silence, so the close has to be checked separately.
  EXPECT_TRUE(c->WaitClosed());
  EXPECT_EQ(refused, 5);
  EXPECT_TRUE(s.LogHas("Refill refused 5 times on one connection, ended : 127.0.0.1"));
}

TEST_P(RefillGuessing, PastTheAddressLimitAnswersWaitAndTheStoreIsNotAsked) {
  const RefillGuess& g = GetParam();
  // The manual tick is declared before the server so that it is in place when the server starts
  // and is destroyed only after it.
  ManualTick tick{500000};
  // The limit per connection is raised to 50 so that the refusals here reach the address limit of
  // 2 without ending the connection.
  LiveServer s("service", "[Limits]\nFailedLoginsPerAddressPerMinute=2\nFailedLoginsPerConnection=50\n");
  Approve(s, {"FffQWEDNABCRT010"});
  auto c = s.TableAccount("kim001");
  ASSERT_TRUE(c);
  // The third refusal is the one that passes the limit of 2, and it is still answered at once. The
  // delay applies from the next attempt on.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c->Send(g.Refused()));
    auto f = RefillReply(*c, 3000);
    ASSERT_TRUE(f) << i;
    EXPECT_TRUE(g.IsRefusal(*f)) << "answered at once up to the limit";
  }
  EXPECT_TRUE(s.LogHas("Refill attempts from 127.0.0.1 are delayed: more than 2 failed in a minute"));

  // One the store would take: the tick stands still, so no answer comes.
  ASSERT_TRUE(c->Send(g.Valid()));
  EXPECT_FALSE(RefillReply(*c, 400));
  // The missing reply alone could mean a lost message; the count shows that the answer is being
  // held.
  EXPECT_EQ(s.core->Throttle().WaitingAnswers(), 1u);
  tick.Advance(LoginThrottle::FirstDelayMs);
  auto late = RefillReply(*c, 3000);
  ASSERT_TRUE(late);
  EXPECT_TRUE(g.IsRefusal(*late)) << "refused without the store";
  EXPECT_FALSE(g.StoreTouched(s));
  EXPECT_GT(s.core->Throttle().LoginDelay("127.0.0.1"), 0u) << "logins from there wait too";

  // A minute later the address is trusted again.
  tick.Advance(LoginThrottle::FailureWindowMs);
  // The same valid message is now accepted, so the delayed attempt did not use up the ticket or
  // store the order.
  ASSERT_TRUE(c->Send(g.Valid()));
  auto ok = RefillReply(*c, 3000);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(g.IsRefusal(*ok));
  EXPECT_TRUE(g.StoreTouched(s));
}

INSTANTIATE_TEST_SUITE_P(Refills, RefillGuessing, ::testing::ValuesIn(RefillGuesses),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zul
