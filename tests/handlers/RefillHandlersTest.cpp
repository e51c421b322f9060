// Refill tickets through the handlers: the built-in code and the configured ones.
#include <gtest/gtest.h>

#include <QFile>

#include "HandlerRig.h"
#include "accounts/TicketStore.h"

namespace zul::test {
namespace {
using namespace zul::client;

constexpr Money Start = 20 * OneCoin;  // a new account's coins

// The balance a 202 reports; -2 for a refusal (a 132 from the system), -1 for no answer.
Money Redeem(FakeSession& s, const std::string& code) {
  if (!s.Send(RedeemTicket(code))) return -1;
  const ReceivedList got = s.Take();
  if (const Received* r = got.Find(202)) return r->Frame.I64(0);
  if (got.Has(132)) return -2;
  ADD_FAILURE() << "no answer to 201 " << code << ": " << got;
  return -1;
}

std::vector<std::string> Used(HandlerRig& rig) {
  std::vector<std::string> used;
  rig.Store([&](server::AccountStores& a) { used = a.Tickets->Used(); });
  return used;
}

TEST(RedeemTicket, TheBuiltinCodeCreditsTenEveryTime) {
  HandlerRig rig("service");
  auto c = rig.LoggedIn("kim001");
  EXPECT_EQ(Redeem(*c, "5820367253085"), Start + 10 * OneCoin);
  EXPECT_EQ(Redeem(*c, "5820367253085"), Start + 20 * OneCoin);
  EXPECT_TRUE(Used(rig).empty());
  EXPECT_FALSE(QFile::exists(rig.Core().WorkingDirectory() + QStringLiteral("/UsedTicketDB.QDB")));
}

struct BuiltinCase {
  const char* ini;
  const char* code;
  Money expected;
};

class ConfiguredBuiltinCode : public ::testing::TestWithParam<BuiltinCase> {};

TEST_P(ConfiguredBuiltinCode, CreditsTenOrIsRefused) {
  const BuiltinCase& c = GetParam();
  HandlerRig rig("service", c.ini);
  auto s = rig.LoggedIn("kim001");
  EXPECT_EQ(Redeem(*s, c.code), c.expected) << c.ini << " code " << c.code;
}

INSTANTIATE_TEST_SUITE_P(
    Tickets, ConfiguredBuiltinCode,
    ::testing::Values(BuiltinCase{"[Tickets]\nBuiltinCode=12345\n", "5820367253085", -2},
                      BuiltinCase{"[Tickets]\nBuiltinCode=12345\n", "12345", Start + 10 * OneCoin},
                      BuiltinCase{"[Tickets]\nBuiltinCode=\n", "5820367253085", -2},
                      BuiltinCase{"[Tickets]\nBuiltinCode=\n", "", -2}));

// Logins of the address under way count as failed until answered; a right ticket sent beside
// them waits for their answers instead of being refused unchecked.
TEST(RedeemTicket, ARightTicketBesideLoginsUnderWayWaitsForThemAndIsCredited) {
  HandlerRig rig("service", "[Tickets]\nBuiltinCode=12345\n[Limits]\nFailedLoginsPerAddressPerMinute=2\n");
  auto redeemer = rig.LoggedIn("kim001");
  const auto id = [](int i) { return "user" + std::to_string(i) + "x"; };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.Connect()->Send(CreateAccount(id(i), "secret1", "")));
  std::vector<std::unique_ptr<FakeSession>> logins;
  for (int i = 0; i < 3; ++i) {
    logins.push_back(rig.Connect());
    logins.back()->Begin(Login(id(i), "secret1"));
  }
  EXPECT_EQ(Redeem(*redeemer, "12345"), Start + 10 * OneCoin);
  for (auto& l : logins) {
    ASSERT_TRUE(l->Finish());
    EXPECT_TRUE(l->Take().Has(0));
  }
}

}  // namespace
}  // namespace zul::test
