// The ctl commands of the service alone: tickets, another user refused, a stale socket
// replaced; and prices a store that cannot be written refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "CtlFixture.h"

using namespace zul::ctl_test;

namespace {

// Each test drives a freshly started server from two sides: ctl runs as separate processes, and a
// client connection logs in over the game port. SetUp gives every test its own scratch folder, so
// what one test leaves on disk never reaches another. Several tests then stop or kill the server
// and start it again on the same folder and port, which shows what was kept in files and what only
// in memory. The empty fixture classes exist so that each group of tests can be instantiated with
// its own ini text.
class CtlServiceTest : public CtlTest {};

TEST_P(CtlServiceTest, AnApprovedTicketIsRedeemableOnce) {
  Ok({"accounts", "add", "erin01"}, "secret1\n");
  const CtlRun made = Ok({"--json", "tickets", "generate", "1", "20", "SHOPA"});
  const std::string code = made.Json()["lines"].toArray()[0].toString().toStdString();
  ASSERT_EQ(code.size(), 16u);
  EXPECT_EQ(Ok({"tickets", "pending"}).Out, code + "\n");
  client::Connection c;
  ASSERT_TRUE(LogIn(c, "erin01", "secret1"));
  c.Drain(300);
  // Not approved yet: refused.
  ASSERT_TRUE(c.Send(client::RedeemTicket(code)));
  EXPECT_TRUE(c.NextOf(132, 4000));
  Ok({"tickets", "approve"});
  EXPECT_EQ(Ok({"tickets", "list"}).Out, code + "\n");
  // Sent on the connection that was refused before, so an approval has to take effect without a
  // new login.
  ASSERT_TRUE(c.Send(client::RedeemTicket(code)));
  auto credited = c.NextOf(202, 4000);
  ASSERT_TRUE(credited);
  // The answer tells the whole balance, not the credit: 20 * 10000 = 200000 holds only if an
  // account added by ctl begins with no coins.
  EXPECT_EQ(credited->I64(0), 20 * Coin);
  ASSERT_TRUE(c.Send(client::RedeemTicket(code)));
  EXPECT_TRUE(c.NextOf(132, 4000));
  EXPECT_EQ(Ok({"tickets", "list", "--used"}).Out, code + "\n");
  EXPECT_EQ(Ok({"tickets", "pending"}).Out, "");
}

// Codes made and perhaps handed out are not lost with the server: the batch is in its file.
TEST_P(CtlServiceTest, APendingBatchOutlivesARestart) {
  Ok({"tickets", "generate", "3", "10", "SHOPA"});
  const std::string pending = Ok({"tickets", "pending"}).Out;
  ASSERT_EQ(std::count(pending.begin(), pending.end(), '\n'), 3) << pending;
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/pending-tickets.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  server_.Stop();
  ASSERT_TRUE(server_.Start(Binary, dir_, port_)) << ReadAll(dir_ + "/server.log");
  ASSERT_TRUE(Eventually([&] { return Ctl(dir_, {"status"}).Exit == 0; }));
  EXPECT_EQ(Ok({"tickets", "pending"}).Out, pending);
  // toInt() gives 0 for a missing key as well, so an answer without "added" fails here too.
  EXPECT_NE(Ok({"--json", "tickets", "approve"}).Json()["added"].toInt(), 0);
  // Approved, the batch is gone from the file too.
  server_.Kill();
  // After a kill nothing can be written on the way out, so the approval must have reached the
  // files by the time ctl returned.
  ASSERT_TRUE(server_.Start(Binary, dir_, port_)) << ReadAll(dir_ + "/server.log");
  ASSERT_TRUE(Eventually([&] { return Ctl(dir_, {"status"}).Exit == 0; }));
  EXPECT_EQ(Ok({"tickets", "pending"}).Out, "");
  EXPECT_EQ(Ok({"tickets", "list"}).Out, pending);
  Ok({"tickets", "generate", "1", "10", "SHOPA"});
  // A discard has to be as lasting as an approval; the kill that follows would bring the code back
  // if only memory had been cleared.
  Ok({"tickets", "discard"});
  server_.Kill();
  ASSERT_TRUE(server_.Start(Binary, dir_, port_)) << ReadAll(dir_ + "/server.log");
  ASSERT_TRUE(Eventually([&] { return Ctl(dir_, {"status"}).Exit == 0; }));
  EXPECT_EQ(Ok({"tickets", "pending"}).Out, "");
}

TEST_P(CtlServiceTest, AnotherUidIsRefusedAndLoggedOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run ctl as another user";
  // Let the other user reach the socket, so the server's own check is what refuses it.
  chmod(dir_.c_str(), 0755);
  chmod((dir_ + "/control.sock").c_str(), 0666);
  for (int i = 0; i < 2; ++i) {
    const CtlRun r = Ctl(dir_, {"status"}, "", 65534);
    // Ctl's child exits with 126 or 127 when it cannot switch user or run the binary, so 1 shows
    // that ctl itself ran and was turned away.
    EXPECT_EQ(r.Exit, 1) << r.Err;
    EXPECT_NE(r.Err.find("refused"), std::string::npos) << r.Err;
  }
  Ok({"status"});
  const std::string log = ReadAll(dir_ + "/server.log");
  const std::string line = "Control connection refused: uid 65534";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The search resumes one character past the first hit, so the second refusal must have added no
  // line.
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
}

TEST_P(CtlServiceTest, AStaleSocketOfAKilledServerIsReplaced) {
  server_.Kill();
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/control.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // With the socket file present but nobody listening ctl exits with 3, distinct from the 1 of a
  // refusal.
  EXPECT_EQ(Ctl(dir_, {"status"}).Exit, 3);
  ASSERT_TRUE(server_.Start(Binary, dir_, port_));
  EXPECT_TRUE(Eventually([&] { return Ctl(dir_, {"status"}).Exit == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Service, CtlServiceTest, ::testing::Values(Modes[0]),
                         [](const auto& info) { return std::string(info.param.Name); });

// The mode used here is still named "service", because SetUp picks the status line it waits for by
// that name.
class CtlPriceStoreTest : public CtlTest {};

TEST_P(CtlPriceStoreTest, PricesTheStoreRefusesChangeNothing) {
  const CtlRun r = Ctl(dir_, {"prices", "set", "1", "2", "3", "4"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("could not be stored"), std::string::npos) << r.Err;
  EXPECT_EQ(Ok({"--json", "prices"}).Json()["rows"].toArray()[0].toArray()[2].toString(), "0");
  client::Connection c;
  Ok({"accounts", "add", "frank1"}, "secret1\n");
  auto login = LogIn(c, "frank1", "secret1");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->I64(2), 0);
}

// registry.ini under a plain file: every write of it fails.
INSTANTIATE_TEST_SUITE_P(Unwritable, CtlPriceStoreTest,
                         ::testing::Values(Mode{"service", "[ServerType]\nproduct_type=service\n[Registry]\nFile=blocker/registry.ini\n"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
