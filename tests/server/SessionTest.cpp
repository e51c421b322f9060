/*
 * Drives a running server through client sockets and checks how a connection behaves around login:
 * which replies come and in what order, which refusals leave it open and what ends it. Each test
 * starts its own LiveServer, adds accounts directly or over the wire, sends commands, then reads
 * frames, the log or the server state. Keep-alives (112) can arrive between replies, so a test
 * that takes the next frame instead of waiting for a given code has to allow for them.
 */
#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>

#include "LiveServer.h"

namespace zul {
namespace {
using namespace zul::client;
using test::CodesWithin;
using test::LiveServer;
using test::PumpUntil;

TEST(Session, LoginReplyAndTheQueuedMessagesAfterItInPackageMode) {
  LiveServer s;
  s.AddAccount("alice", "secret1", "bob");
  auto c = s.Connect();
  ASSERT_TRUE(c->Send(Login("alice", "secret1", 3)));
  auto reply = c->NextOf(0);
  ASSERT_TRUE(reply);
  // slot, plan, four prices, empty display name, nickname, balance: 47 bytes after the code.
  ASSERT_EQ(reply->Body.size(), 47u);
  EXPECT_EQ(reply->U8(0), 1) << "first record";
  EXPECT_EQ(reply->U8(1), 2) << "pay per use";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reply->I64(2 + 8 * i), 0) << "prices are 0 after Start";
  // Two single bytes and four 8-byte prices put the first text at 34. It is empty, so only its
  // terminator is there and the nickname starts at 35; "bob" with its terminator ends at 38, which
  // leaves 39 to 46 for the balance.
  EXPECT_EQ(reply->Text(34), "");
  EXPECT_EQ(reply->Text(35), "bob");
  EXPECT_EQ(CodesWithin(*c, 500), (std::vector<int>{140, 131, 129, 102, 251}));
  EXPECT_TRUE(s.LogContains(" : successful login : alice"));
}

// Turns every 5 s: a keep-alive that comes at once is the idle turn of the command itself.
TEST(Session, CommandsActedOnWithoutARecordGetTheIdleTurnAtOnce) {
  LiveServer s("package", "[Network]\nKeepAliveMs=5000\n");
  s.AddAccount("alice", "secret1");
  auto c = s.LoggedIn("alice");
  ASSERT_TRUE(c);
  // What the login queued is thrown away first, or it would be counted into the first case's
  // answer.
  c->Drain(300);
  struct Case {
    const char* name;
    Bytes sent;
    std::vector<int> answer;
  } cases[] = {
      {"version notice", {142}, {112}},
      {"media notice", {146}, {112}},
      {"page frame outside a room", PageFrame(71, Bytes(8, 1)), {144, 112}},
      {"media frame outside a room", Media(137, Bytes(8, 1)), {112}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(c->Send(k.sent));
    std::vector<int> got;
    // Ends at the expected count or after a second of silence, so a missing frame shows up as a
    // shorter list below and not as a hang.
    while (got.size() < k.answer.size()) {
      auto f = c->Next(1000);
      if (!f) break;
      got.push_back(f->Code);
    }
    EXPECT_EQ(got, k.answer);
  }
}

// The command that ends a connection still lets the first message queued before it out.
TEST(Session, ABadCodeAfterARequestEndsTheConnectionBehindItsAnswer) {
  LiveServer s;
  s.AddAccount("alice", "secret1");
  auto c = s.LoggedIn("alice");
  ASSERT_TRUE(c);
  c->Drain(300);
  Bytes both = RoomList();
  // The 0 travels in the same send as the request, so the connection's end follows while the room
  // list may still be queued.
  both.push_back(0);
  ASSERT_TRUE(c->Send(both));
  auto f = c->Next();
  while (f && f->Code == 112) f = c->Next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Code, 102);
  EXPECT_TRUE(c->WaitClosed());
}

TEST(Session, SecondLoginWithTheSameIdIsRefused) {
  LiveServer s;
  s.AddAccount("alice", "secret1");
  auto first = s.LoggedIn("alice");
  ASSERT_TRUE(first);
  auto second = s.Connect();
  ASSERT_TRUE(second->Send(Login("alice", "secret1")));
  auto f = second->Next();
  while (f && f->Code == 112) f = second->Next();  // the keep-alive of the first turn
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Code, 108);
  EXPECT_TRUE(s.LogHas("Login Fail : Already Used :alice"));
  ASSERT_TRUE(first->Send(OnlineList()));
  auto list = first->NextOf(212);
  ASSERT_TRUE(list);
  // The text starts after two leading bytes. A single line means the refused login neither added
  // an entry nor displaced the first session.
  EXPECT_EQ(std::string(list->Body.begin() + 2, list->Body.end()), "alice\r\n");
}

TEST(Session, WrongVersionAnswersOnlyThatAndARoomCommandThenEndsIt) {
  LiveServer s;
  s.AddAccount("alice", "secret1");
  auto c = s.Connect();
  ASSERT_TRUE(c->Send(Login("alice", "secret1", 1, 20050616)));
  EXPECT_EQ(c->NextOf(149)->Code, 149);
  EXPECT_TRUE(s.LogContains("incorrect version: 127.0.0.1"));
  ASSERT_TRUE(c->Send(EnterRoom(1, "")));
  EXPECT_TRUE(c->WaitClosed());
}

// Both refusals use code 107 and differ in the first body byte: 1 for a wrong password, 2 when
// every record is taken. The first connection stays open throughout, so two logins succeeding
// after it show that a failed login holds no record.
TEST(Session, WrongPasswordAndNoFreeRecord) {
  LiveServer s("package", "connections=2\n");
  for (const char* id : {"user1", "user2", "user3"}) s.AddAccount(id, "secret1");
  auto bad = s.Connect();
  ASSERT_TRUE(bad->Send(Login("user1", "wrong")));
  auto refused = bad->NextOf(107);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->U8(0), 1);

  auto a = s.LoggedIn("user1");
  auto b = s.LoggedIn("user2");
  ASSERT_TRUE(a && b);
  auto c = s.Connect();
  ASSERT_TRUE(c->Send(Login("user3", "secret1")));
  auto full = c->NextOf(107);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->U8(0), 2);
  EXPECT_TRUE(s.LogHas("User connection is not available"));
  EXPECT_EQ(s.State().UserCount(), 2);
}

TEST(Session, LogoffLogsThenTheSecondDeleteFindsNothing) {
  LiveServer s;
  s.AddAccount("alice", "secret1");
  auto c = s.LoggedIn("alice");
  ASSERT_TRUE(c->Send(Logoff()));
  EXPECT_TRUE(c->WaitClosed());
  // The client can see the close before the server has written its last log line, so the server is
  // pumped until that line is there.
  ASSERT_TRUE(PumpUntil([&] { return s.LogHas("A client disconnected"); }));
  const QStringList& lines = s.core->MessageLog().Lines();
  int logoff = -1, gone = -1;
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i].endsWith(" alice logoffed : ")) logoff = i;
    if (lines[i] == "A client disconnected") gone = i;
  }
  // Checked first because a missing logoff line leaves -1, which any found index would exceed in
  // the next comparison.
  ASSERT_GE(logoff, 0);
  EXPECT_GT(gone, logoff);
  EXPECT_TRUE(s.State().OnlineUsers.empty());
}

TEST(Session, AccountCommandsBeforeLogin) {
  LiveServer s("service");
  auto c = s.Connect();
  ASSERT_TRUE(c->Send(CreateAccount("abcde", "secret1", "a@b")));
  EXPECT_TRUE(c->NextOf(193)) << "a five-character id is refused";
  ASSERT_TRUE(c->Send(CreateAccount("abcdef", "secret1", "a@b")));
  EXPECT_TRUE(c->NextOf(192));
  ASSERT_TRUE(c->Send(CheckId("abcdef")));
  EXPECT_TRUE(c->NextOf(191));
  ASSERT_TRUE(c->Send(CheckId("nobody1")));
  EXPECT_TRUE(c->NextOf(190));
  // Silence is the expected result, so the wait is cut to 300 ms; the check after it tells an
  // ignored command from a dropped connection.
  ASSERT_TRUE(c->Send(BalanceQuery("abcdef")));
  EXPECT_FALSE(c->NextOf(210, 300)) << "no answer before login";
  EXPECT_FALSE(c->Closed());
}

TEST(Session, PlanByteComesFromTheAccount) {
  LiveServer s("service");
  auto maker = s.Connect();
  for (const char* id : {"monthly1", "payper1"}) {
    ASSERT_TRUE(maker->Send(CreateAccount(id, "secret1", "")));
    ASSERT_TRUE(maker->NextOf(192));
  }
  QString error;
  // The update's error is carried out as text and asserted in the test body, which relies on Wait
  // returning only after the lambda has run.
  s.core->Accounts().Wait([&](server::AccountStores& a) {
    QSqlQuery q(a.Table->Database());
    if (!q.exec("UPDATE VUSERS SET ServiceOn = 1 WHERE ID = 'monthly1'")) error = q.lastError().text();
  });
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  for (auto [id, plan] : {std::pair{"monthly1", 1}, std::pair{"payper1", 2}}) {
    auto c = s.Connect();
    ASSERT_TRUE(c->Send(Login(id, "secret1")));
    auto reply = c->NextOf(0);
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ(reply->U8(1), plan) << id;
    // Read from the end of the body, since the texts before the balance vary in length; 20 coins
    // are held as 200000.
    EXPECT_EQ(reply->I64(reply->Body.size() - 8), 20 * 10000) << "a new account has 20 coins";
  }
}

}  // namespace
}  // namespace zul
