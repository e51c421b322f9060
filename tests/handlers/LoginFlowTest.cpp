// A login through the handlers: the answers before any look-up, two logins of one id at
// once, an address past its failures, a store that fails in the middle, and a connection
// gone while the store keeps its login.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <future>
#include <ostream>

#include "HandlerRig.h"
#include "accounts/SqlAccountStore.h"
#include "protocol/Codes.h"
#include "state/OnlineUser.h"
#include "state/ServerState.h"

namespace zul::test {
namespace {
using namespace zul::client;

// Runs the loop until `done` holds; false after ten seconds.
template <typename Done>
bool PumpUntil(Done done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

// Holds the store thread until released, so a test can act between two store steps.
class StoreGate {
 public:
  explicit StoreGate(HandlerRig& rig) {
    rig.Services().Accounts.Post([opened = opened_.get_future().share()](server::AccountStores&) {
      opened.wait();
    });
  }
  ~StoreGate() { Open(); }
  void Open() {
    if (!open_) opened_.set_value();
    open_ = true;
  }

 private:
  std::promise<void> opened_;
  bool open_ = false;
};

struct UsedCase {
  const char* Name;
  const char* Tag;  // the case's test name
  bool SameSession;
  const char* Id;  // the second login's id; the first logs in as alice1
};

std::ostream& operator<<(std::ostream& os, const UsedCase& c) { return os << c.Name; }

class AlreadyUsed : public ::testing::TestWithParam<UsedCase> {};

// Answered 108 before anything is looked up; the first session keeps its user.
TEST_P(AlreadyUsed, TheSecondLoginIsAnsweredAndChangesNothing) {
  const UsedCase& c = GetParam();
  HandlerRig rig;
  auto first = rig.LoggedIn("alice1");
  state::OnlineUser* const user = &first->User();
  auto other = rig.Connect();
  FakeSession& second = c.SameSession ? *first : *other;
  const uint64_t posted = rig.Services().Accounts.Posted();

  ASSERT_TRUE(second.Send(Login(c.Id, "secret1")));
  const ReceivedList got = second.Take();
  EXPECT_EQ(got.Codes(), std::vector<int>{108}) << c.Name << ": " << got;
  EXPECT_TRUE(rig.LogContains(std::string("Login Fail : Already Used :") + c.Id)) << c.Name;
  EXPECT_EQ(rig.Services().Accounts.Posted(), posted) << c.Name << ": looked up";
  EXPECT_EQ(&first->User(), user) << c.Name;
  EXPECT_EQ(rig.State().OnlineUsers.size(), 1u) << c.Name;
  EXPECT_FALSE(first->Ended() || other->Ended()) << c.Name;
  EXPECT_FALSE(other->LoggedIn) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Login, AlreadyUsed,
    ::testing::Values(UsedCase{"again on its own session", "Again", true, "alice1"},
                      UsedCase{"another id on a logged-in session", "AnotherId", true, "bobby1"},
                      UsedCase{"the same id elsewhere", "Elsewhere", false, "alice1"}),
    [](const auto& info) { return std::string(info.param.Tag); });

// Both pass the checks before the look-up; whichever the store keeps first logs in, the other
// is told 108 once its password is checked, and the id holds one record.
TEST(LoginRace, TwoLoginsOfOneIdAtOnceLetOneIn) {
  HandlerRig rig("package", "[Limits]\nFailedLoginsPerAddressPerMinute=1\n");
  rig.AddAccount("alice1");
  rig.AddAccount("bobby1");
  auto a = rig.Connect();
  auto b = rig.Connect();
  a->Begin(Login("alice1", "secret1"));
  ASSERT_TRUE(a->Suspended()) << "the login waits for the store";
  ASSERT_TRUE(b->Send(Login("alice1", "secret1")));
  ASSERT_TRUE(a->Finish());
  const ReceivedList gotA = a->Take();
  const ReceivedList gotB = b->Take();
  const bool aWon = gotA.Has(0);
  FakeSession& loser = aWon ? *b : *a;
  const ReceivedList& lost = aWon ? gotB : gotA;
  EXPECT_TRUE(gotA.Has(0) != gotB.Has(0)) << "a: " << gotA << "\nb: " << gotB;
  EXPECT_EQ(lost.Codes(), std::vector<int>{108}) << lost;
  EXPECT_FALSE(loser.LoggedIn);
  EXPECT_FALSE(loser.Ended());
  EXPECT_EQ(rig.State().OnlineUsers.size(), 1u);
  // The loser's right password was no failed guess: one wrong one now keeps the address
  // within its one failure.
  auto guesser = rig.Connect();
  ASSERT_TRUE(guesser->Send(Login("bobby1", "wrong")));
  ASSERT_EQ(guesser->Take().Codes(), std::vector<int>{107});
  EXPECT_EQ(rig.Services().Throttle.LoginDelay("127.0.0.1"), 0u);
}

// Past its failures for the minute an address is refused late, even with the right
// password, and nothing is looked up.
TEST(LoginThrottle, PastItsFailuresAnAddressIsRefusedWithoutALookUp) {
  HandlerRig rig("package", "[Limits]\nFailedLoginsPerAddressPerMinute=1\n");
  rig.AddAccount("alice1");
  auto c = rig.Connect();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(c->Send(Login("alice1", "wrong")));
    const ReceivedList got = c->Take();
    ASSERT_EQ(got.Codes(), std::vector<int>{107}) << got;
    EXPECT_EQ(got.Items[0].Frame.U8(0), 1);
  }
  ASSERT_GT(rig.Services().Throttle.LoginDelay("127.0.0.1"), 0u);
  const uint64_t posted = rig.Services().Accounts.Posted();
  ASSERT_TRUE(c->Send(Login("alice1", "secret1")));
  const ReceivedList late = c->Take();
  ASSERT_EQ(late.Codes(), std::vector<int>{107}) << late;
  EXPECT_EQ(late.Items[0].Frame.U8(0), 1);
  EXPECT_EQ(rig.Services().Accounts.Posted(), posted) << "looked up all the same";
  EXPECT_FALSE(c->LoggedIn);
  EXPECT_TRUE(rig.State().OnlineUsers.empty());
}

// Logins under way count as failed until answered, so that many guesses sent together cannot
// all pass the limit; right ones sent together from one address (users behind one NAT) wait
// for those answers and all get in.
TEST(LoginThrottle, RightLoginsSentTogetherFromOneAddressAllGetIn) {
  HandlerRig rig("package", "[Limits]\nFailedLoginsPerAddressPerMinute=2\n");
  constexpr int N = 6;
  std::vector<std::unique_ptr<FakeSession>> sessions;
  for (int i = 0; i < N; ++i) {
    rig.AddAccount("user" + std::to_string(i) + "x");
    sessions.push_back(rig.Connect());
  }
  for (int i = 0; i < N; ++i) sessions[i]->Begin(Login("user" + std::to_string(i) + "x", "secret1"));
  for (int i = 0; i < N; ++i) {
    ASSERT_TRUE(sessions[i]->Finish()) << i;
    const ReceivedList got = sessions[i]->Take();
    EXPECT_TRUE(got.Has(0)) << i << ": " << got;
  }
  EXPECT_EQ(rig.State().OnlineUsers.size(), size_t(N));
  EXPECT_EQ(rig.Services().Throttle.LoginDelay("127.0.0.1"), 0u) << "right logins are no failures";
}

struct BrokenStep {
  const char* Name;
  bool AfterLookUp;  // the table goes once the look-up has run, before the login is kept
};

std::ostream& operator<<(std::ostream& os, const BrokenStep& c) { return os << c.Name; }

class BrokenStore : public ::testing::TestWithParam<BrokenStep> {};

// A store step that throws ends the connection with the command's log line; nobody is let in
// and nothing is answered.
TEST_P(BrokenStore, AFailingStoreStepEndsTheLoginsConnection) {
  const BrokenStep& c = GetParam();
  HandlerRig rig("service");
  {
    auto maker = rig.Connect();
    ASSERT_TRUE(maker->Send(CreateAccount("alice1", "secret1", "")));
    ASSERT_TRUE(maker->Take().Has(protocol::MSG_ACCOUNT_CREATED));
  }
  const auto dropTable = [](server::AccountStores& a) {
    QSqlQuery q(a.Table->Database());
    if (!q.exec(QStringLiteral("DROP TABLE VUSERS"))) ADD_FAILURE() << q.lastError().text().toStdString();
  };
  auto s = rig.Connect();
  if (!c.AfterLookUp) rig.Store(dropTable);
  s->Begin(Login("alice1", "secret1"));
  // Requests run in order: the look-up has run once this one has.
  if (c.AfterLookUp) rig.Store(dropTable);
  EXPECT_FALSE(s->Finish()) << c.Name;
  const ReceivedList got = s->Take();
  EXPECT_TRUE(got.Empty()) << c.Name << ": " << got;
  EXPECT_TRUE(rig.LogContains("Command 141 failed : account table read failed")) << c.Name;
  EXPECT_TRUE(rig.State().OnlineUsers.empty()) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Login, BrokenStore,
                         ::testing::Values(BrokenStep{"the look-up", false},
                                           BrokenStep{"the keep", true}),
                         [](const auto& info) {
                           return std::string(info.param.AfterLookUp ? "Keep" : "LookUp");
                         });

// The keep takes the friend requests kept for the account; a connection gone before its
// answer came gives them back, so the next login gets them.
TEST(LoginGone, RequestsTakenForALoginWhoseConnectionEndedAreKeptForTheNext) {
  HandlerRig rig("service");
  auto asker = rig.LoggedIn("alice1");
  auto target = rig.Connect();
  ASSERT_TRUE(target->Send(CreateAccount("bobby1", "secret1", "")));
  ASSERT_TRUE(target->Take().Has(protocol::MSG_ACCOUNT_CREATED));
  ASSERT_TRUE(asker->Send(FriendRequest("bobby1")));
  asker->Take();

  target->Begin(Login("bobby1", "secret1"));
  rig.Store([](server::AccountStores&) {});  // the look-up has run
  {
    StoreGate gate(rig);
    const uint64_t held = rig.Services().Accounts.Posted();
    // The password is checked, and the keep queued behind the gate.
    ASSERT_TRUE(PumpUntil([&] { return rig.Services().Accounts.Posted() > held; }));
    target->End();
    ASSERT_TRUE(target->Ended());
  }
  rig.Store([](server::AccountStores&) {});  // the keep has run
  rig.Core().Accounts().DeliverResults();
  EXPECT_EQ(rig.State().OnlineUsers.size(), 1u) << "only the asker is on line";

  auto again = rig.Connect();
  ASSERT_TRUE(again->Send(Login("bobby1", "secret1")));
  const ReceivedList login = again->Take();
  ASSERT_TRUE(login.Has(0)) << login;
  ASSERT_EQ(login.Count(170), 1u) << login;
  EXPECT_EQ(login.Find(170)->Frame.Text(0), "alice1");
}

}  // namespace
}  // namespace zul::test
