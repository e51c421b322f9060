// The real server, headless, driven through `zul-server ctl` on both account stores: every
// effect is checked from outside, as a client or the next ctl command sees it.
#include <gtest/gtest.h>

#include "CtlFixture.h"

using namespace zul::ctl_test;

namespace {

// The second argument of Ok is the command's input: first the new account's password, later the
// text that "message -" sends. The login and the user list both have to work before the message
// goes out, since it is checked on that same connection.
TEST_P(CtlTest, AnAddedAccountLogsInAndASystemMessageReachesItByteForByte) {
  Ok({"accounts", "add", "alice1", "Alice"}, "secret1\n");
  EXPECT_NE(Ok({"accounts", "list"}).Out.find("alice1"), std::string::npos);
  client::Connection c;
  ASSERT_TRUE(LogIn(c, "alice1", "secret1"));
  EXPECT_NE(Ok({"users"}).Out.find("alice1"), std::string::npos);
  c.Drain(300);
  Ok({"message", "-"}, "Hello\r\nall of you\n");
  auto f = c.NextOf(132, 4000);
  ASSERT_TRUE(f);
  // Each text follows a byte with its length: 6 for "system", 6 for "alice1", 19 for the message.
  // The 19 is 5 + 2 + 10 + 2, because the final "\n" of the input arrives as "\r\n" while the
  // "\r\n" inside stays as it was. The literal is split before "alice1" because the "a" would
  // otherwise be read as one more hex digit of \x06.
  const std::string expected = std::string("\x06system\x06" "alice1") + char(19) + "Hello\r\nall of you\r\n";
  EXPECT_EQ(std::string(f->Body.begin(), f->Body.end()), expected);
  // Not online under that password: refused, nothing else changes.
  client::Connection wrong;
  EXPECT_FALSE(LogIn(wrong, "alice1", "other12"));
}

TEST_P(CtlTest, KickEndsTheConnectionAndItsTimeIsCharged) {
  Ok({"accounts", "add", "bobby1"}, "secret1\n");
  if (Service()) {
    // The answer is the balance stored.
    EXPECT_EQ(Ok({"accounts", "set", "bobby1", "coins", "100"}).Out, "coins: 100\n");
    // Prices are set before the login because the login reply carries them.
    Ok({"prices", "set", "1.5", "2", "3", "4"});
  }
  client::Connection c;
  auto login = LogIn(c, "bobby1", "secret1");
  ASSERT_TRUE(login);
  if (Service()) {
    // The login reply: slot, plan, then the four prices.
    EXPECT_EQ(login->I64(2), 15000);
    // Slot and plan take a byte each, so the 8-byte prices start at offsets 2, 10, 18 and 26. They
    // are whole numbers in units of 1/Coin: 1.5 is sent as 15000.
    EXPECT_EQ(login->I64(10), 2 * Coin);
    EXPECT_EQ(login->I64(26), 4 * Coin);
    EXPECT_NE(Ok({"prices"}).Out.find("1.5"), std::string::npos);
  }
  ASSERT_TRUE(c.Send(client::MakeRoom("xxTalk", 4, 0, 0, "")));
  ASSERT_TRUE(c.NextOf(100, 4000));
  EXPECT_NE(Ok({"rooms"}).Out.find("Talk"), std::string::npos);
  EXPECT_NE(Ok({"users"}).Out.find("#"), std::string::npos);
  // The ID is given in capitals on purpose: kick has to find bobby1 whatever the case.
  Ok({"kick", "BOBBY1"});
  EXPECT_TRUE(c.WaitClosed(4000));
  EXPECT_TRUE(Eventually([&] { return Ok({"users"}).Out.find("bobby1") == std::string::npos; }));
  if (Service()) {
    // One started minute in an audio chat room.
    EXPECT_TRUE(Eventually([&] {
      // 100 coins less one minute at the first price, 1.5, leaves 98.5. The check polls because
      // the charge may be stored a little after the connection ends.
      return Ok({"--json", "accounts", "show", "bobby1"}).Json()["account"].toObject()["Coin"].toString() == "98.5";
    })) << Ok({"accounts", "show", "bobby1"}).Out;
  }
  // The same kick now fails because the user is gone. It goes through Ctl, not Ok, as a failing
  // exit code is what is wanted here.
  const CtlRun again = Ctl(dir_, {"--json", "kick", "bobby1"});
  EXPECT_EQ(again.Exit, 1);
  EXPECT_EQ(again.Json()["field"].toString(), "ID");
}

// The backup is taken while both accounts exist and restored after both are deleted, with the
// server running throughout. The login at the end shows that the password came back too, not just
// the name in the list.
TEST_P(CtlTest, ABackupRestoredBringsDeletedAccountsBack) {
  Ok({"accounts", "add", "carol1", "Carol"}, "secret1\n");
  Ok({"accounts", "add", "dave01"}, "secret2\n");
  Ok({"accounts", "backup", dir_ + "/accounts.bak"});
  Ok({"accounts", "delete", "carol1"});
  Ok({"accounts", "delete", "dave01"});
  EXPECT_EQ(Ok({"accounts", "list"}).Out.find("carol1"), std::string::npos);
  EXPECT_EQ(Ctl(dir_, {"accounts", "delete", "carol1"}).Exit, 1);
  Ok({"accounts", "restore", dir_ + "/accounts.bak"});
  const std::string list = Ok({"accounts", "list"}).Out;
  EXPECT_NE(list.find("carol1"), std::string::npos);
  EXPECT_NE(list.find("dave01"), std::string::npos);
  client::Connection c;
  EXPECT_TRUE(LogIn(c, "dave01", "secret2"));
}

TEST_P(CtlTest, JsonAnswersParse) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"status"}, {"rooms"}, {"users"}, {"log", "--lines", "5"},
                                             {"traffic"}, {"prices"}, {"tickets", "list"}, {"tickets", "pending"},
                                             {"accounts", "list"}, {"reload"}}) {
    std::vector<std::string> json = {"--json"};
    json.insert(json.end(), args.begin(), args.end());
    const CtlRun r = Ctl(dir_, json);
    EXPECT_EQ(r.Exit, 0) << args[0] << r.Err;
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(r.Out), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << r.Out;
    EXPECT_TRUE(d.object()["ok"].toBool()) << r.Out;
  }
  // The mode reported has to equal the parameter's Name, so renaming an entry of Modes breaks this
  // check.
  EXPECT_EQ(Ok({"--json", "status"}).Json()["status"].toObject()["mode"].toString(), GetParam().Name);
}

// One refused command and what it must give. In the table below, exit 2 goes with commands that
// are unknown or wrongly formed and name no field; exit 1 goes with a value that was refused, and
// names it.
struct Refusal {
  std::vector<std::string> Args;
  int Exit;
  const char* Field;  // named in the answer; empty: none
};

TEST_P(CtlTest, BadInputIsRefusedNamingTheField) {
  const std::vector<Refusal> cases = {
      {{"nosuch"}, 2, ""},
      {{"kick"}, 2, ""},
      {{"prices", "set", "1", "2"}, 2, ""},
      {{"prices", "set", "1", "1e99", "1", "1"}, 1, "ACONF"},
      {{"prices", "set", "1", "1", "x", "1"}, 1, "VCHAT"},
      {{"kick", "nobody"}, 1, "ID"},
      {{"message", std::string(300, 'a')}, 1, "TEXT"},
      {{"message", "caf\xc3\xa9\xe2\x82\xac"}, 1, "TEXT"},
      {{"message", "--everywhere", "hi"}, 1, "--everywhere"},  // one server: no cluster
      {{"tickets", "generate", "20000", "10"}, 1, "COUNT"},
      {{"tickets", "generate", "5", "7"}, 1, "COINS"},
      {{"tickets", "generate", "5", "10", "ABC"}, 1, "COMPANY"},
      {{"log", "--lines", "-3"}, 1, "N"},
      {{"accounts", "set", "x1234", "color", "red"}, 2, ""},
  };
  for (const Refusal& c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const CtlRun r = Ctl(dir_, args);
    EXPECT_EQ(r.Exit, c.Exit) << c.Args[0] << " " << r.Out;
    // A missing "field" reads as an empty string, so the rows with an empty Field also check that
    // no field is named.
    EXPECT_EQ(r.Json()["field"].toString().toStdString(), c.Field) << r.Out;
    // The reason goes to the error output even when --json puts the answer on the standard output.
    EXPECT_FALSE(r.Err.empty());
  }
  const CtlRun order = Ctl(dir_, {"orders", "confirm", "999"});
  EXPECT_EQ(order.Exit, 1);
  // Nothing changed by a refused price.
  EXPECT_EQ(Ok({"--json", "prices"}).Json()["rows"].toArray()[1].toArray()[2].toString(), "0");
}

TEST_P(CtlTest, MalformedAndOverlongRequestsAreAnsweredAndTheConnectionStays) {
  const int fd = ControlSocket(dir_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "{bad\n"));
  EXPECT_NE(AnswerLine(fd).find("\"ok\":false"), std::string::npos);
  // 70 * 1024 is 71680 bytes, over the limit of 65536. The status request that follows on the same
  // socket shows that the server finds the start of the next line again.
  ASSERT_TRUE(SendAll(fd, std::string(70 * 1024, 'x') + "\n"));
  EXPECT_NE(AnswerLine(fd).find("longer than 65536"), std::string::npos);
  ASSERT_TRUE(SendAll(fd, "{\"command\":\"status\"}\n"));
  EXPECT_NE(AnswerLine(fd).find("\"ok\":true"), std::string::npos);
  close(fd);
  // Gives the server time to notice the close; until then the old connection could count as one of
  // the sixteen.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Sixteen at once are served; the seventeenth is told no.
  std::vector<int> open;
  for (int i = 0; i < 16; ++i) open.push_back(ControlSocket(dir_));
  ASSERT_TRUE(SendAll(open.back(), "{\"command\":\"status\"}\n"));
  EXPECT_NE(AnswerLine(open.back()).find("\"ok\":true"), std::string::npos);
  const int extra = ControlSocket(dir_);
  // The refusal comes without a request having been sent on this socket.
  EXPECT_NE(AnswerLine(extra).find("too many"), std::string::npos);
  close(extra);
  for (int f : open) close(f);
  EXPECT_TRUE(Eventually([&] { return Ctl(dir_, {"status"}).Exit == 0; }));
}

TEST_P(CtlTest, AClientThatStopsReadingIsDroppedAndHoldsUpNobody) {
  const int fd = ControlSocket(dir_);
  ASSERT_GE(fd, 0);
  // Far more answers than the socket holds, none of them read.
  std::string requests;
  for (int i = 0; i < 4000; ++i) requests += "{\"command\":\"status\"}\n";
  // 4000 requests of 21 bytes are 84000 bytes.
  ASSERT_TRUE(SendAll(fd, requests));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ctl(dir_, {"status"}).Exit, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Nothing is read during this wait, as reading would make room in the socket and let the server
  // go on sending.
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  size_t got = 0, lines = 0;
  char chunk[65536];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
    got += size_t(n);
    // An answer is one line, so newlines count answers, even when a chunk ends in the middle of
    // one.
    lines += size_t(std::count(chunk, chunk + n, '\n'));
  }
  EXPECT_GT(got, 0u);
  EXPECT_LT(lines, 4000u);  // the rest was dropped with the connection
  close(fd);
}

TEST_P(CtlTest, ReloadAndStopActAsTheSignalsDo) {
  Ok({"reload"});
  EXPECT_TRUE(Eventually([&] { return ReadAll(dir_ + "/server.log").find("Settings reloaded") != std::string::npos; }));
  Ok({"stop"});
  EXPECT_EQ(server_.Stop(), 0);
  struct stat st {};
  EXPECT_NE(stat((dir_ + "/control.sock").c_str(), &st), 0);
  // Exit 3 stands apart from the 1 and 2 of refused commands: here there is no server to ask.
  EXPECT_EQ(Ctl(dir_, {"status"}).Exit, 3);
}

// Builds the login by hand: 255, the number of bytes that follow the second one, the two lengths,
// then key and password. "shop-north" with "s3cret" gives 255, 18, 10, 6 and 16 characters.
// Lengths are single bytes, so key and password together must not exceed 253 or the count wraps.
client::Bytes ResellerLogin(const std::string& key, const std::string& password) {
  client::Bytes b = {255, uint8_t(2 + key.size() + password.size()), uint8_t(key.size()), uint8_t(password.size())};
  b.insert(b.end(), key.begin(), key.end());
  b.insert(b.end(), password.begin(), password.end());
  return b;
}

TEST_P(CtlTest, AResellerAddedLogsInWithItsPasswordOnly) {
  Ok({"resellers", "add", "shop-north"}, "s3cret\n");
  EXPECT_NE(Ok({"resellers", "list"}).Out.find("shop-north"), std::string::npos);
  const std::string file = ReadAll(dir_ + "/resellers.txt");
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  // The key and the password's hash are separated by a tab, which is why a key containing a tab is
  // refused at the end of this test.
  EXPECT_NE(file.find("shop-north\t$argon2id$"), std::string::npos) << file;

  client::Connection wrong;
  ASSERT_TRUE(wrong.Connect("127.0.0.1", port_));
  ASSERT_TRUE(wrong.Send(ResellerLogin("shop-north", "guess1")));
  EXPECT_FALSE(wrong.NextOf(254, 1500));
  client::Connection c;
  ASSERT_TRUE(c.Connect("127.0.0.1", port_));
  ASSERT_TRUE(c.Send(ResellerLogin("shop-north", "s3cret")));
  auto ok = c.NextOf(254, 4000);
  ASSERT_TRUE(ok);
  const std::string text = "0\r\n\r\n0\r\n0\r\n\r\n";
  EXPECT_EQ(std::string(ok->Body.begin() + 5, ok->Body.end()), text);
  client::Connection second;
  ASSERT_TRUE(second.Connect("127.0.0.1", port_));
  ASSERT_TRUE(second.Send(ResellerLogin("shop-north", "s3cret")));
  // The first login is still open, so a second one with the right password gets 108 in place of
  // 254.
  EXPECT_TRUE(second.NextOf(108, 4000));
  // A reseller who is logged in cannot be deleted. After c.Close() the delete is retried until the
  // server has seen the connection go.
  EXPECT_EQ(Ctl(dir_, {"resellers", "delete", "shop-north"}).Exit, 1);
  c.Close();
  EXPECT_TRUE(Eventually([&] { return Ctl(dir_, {"resellers", "delete", "shop-north"}).Exit == 0; }));
  EXPECT_EQ(Ok({"resellers", "list"}).Out.find("shop-north"), std::string::npos);
  EXPECT_EQ(Ctl(dir_, {"resellers", "add", "bad\tkey"}, "x\n").Exit, 1);
}

// Runs every test above once for each entry of Modes. The Name becomes part of the test's name, so
// it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothStores, CtlTest, ::testing::ValuesIn(Modes),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
