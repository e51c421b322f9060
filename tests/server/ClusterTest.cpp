// Three server cores in this process on one PostgreSQL database, as three instances of one
// cluster: logins, private messages, friend notices and requests cross between them.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <stdexcept>
#include <vector>

#include "FriendsClients.h"
#include "accounts/AccountStoreSupport.h"
#include "protocol/Codes.h"
#include "server/ClusterEvents.h"

namespace zul {
namespace {
using namespace zul::client;
using namespace zul::friends_test;
using test::LiveServer;
using test::PumpUntil;
using namespace zul::protocol;

class Cluster : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureApp();
    std::string why;
    if (!scratch.Create(testing::Backend::Postgres, why)) GTEST_SKIP() << why;
    // The ticket files the first start imports: one code unused, one used.
    WriteFile("TicketDB.QDB", "FffQWEDNABCRT050\r\n");
    WriteFile("UsedTicketDB.QDB", "FffQWEDNABCRT020\r\n");
    for (const char* name : {"one", "two", "three"}) servers.push_back(Start(name));
  }

  std::string Ini(const std::string& name) const {
    const DatabaseSettings& d = scratch.Settings();
    return "[Database]\nDriver=postgres\nName=" + d.Name.toStdString() + "\nHost=" + d.Host.toStdString() +
           "\nPort=" + std::to_string(d.Port) + "\nUser=" + d.User.toStdString() +
           // Three instances and a parallel run share one PostgreSQL: a statement may wait.
           "\nStatementTimeoutMs=15000\n[Cluster]\nEnabled=true\nName=" + name +
           "\n[Tickets]\nDirectory=" + tickets.path().toStdString() +
           // The losing side of each race is a refused code: not a guess here.
           "\n[Limits]\nFailedLoginsPerConnection=1000\nFailedLoginsPerAddressPerMinute=1000\n"
           "FailedLoginsPerPrefixPerMinute=1000\n";
  }
  std::unique_ptr<LiveServer> Start(const std::string& name) {
    auto s = std::make_unique<LiveServer>("service", Ini(name));
    EXPECT_TRUE(s->core->Cluster().Active());
    return s;
  }
  LiveServer& S(size_t i) { return *servers[i]; }

  void Account(const std::string& id, const std::string& friends = "") {
    bool made = false;
    S(0).core->Accounts().Wait([&](AccountStores& a) {
      made = a.Table->CreateAccount(id, "secret1", "");
      if (!friends.empty()) a.Table->SetFriendList(id, friends);
    });
    ASSERT_TRUE(made) << id;
  }
  // Every instance has seen the id on line elsewhere (the login's event has arrived).
  void SeenEverywhere(const std::string& id, size_t home) {
    for (size_t i = 0; i < servers.size(); ++i)
      if (i != home)
        ASSERT_TRUE(PumpUntil([&] { return S(i).core->Cluster().Elsewhere(id); }, 5000)) << id << " on " << i;
  }
  std::unique_ptr<Connection> In(size_t server, const std::string& id) {
    auto c = S(server).LoggedIn(id);
    // Thrown, so the test fails here instead of using a connection it does not have.
    if (!c) throw std::runtime_error("no login for " + id + " on instance " + std::to_string(server));
    SeenEverywhere(id, server);
    return c;
  }
  int Sql(const QString& sql) {
    int rows = -1;
    S(0).core->Accounts().Wait([&](AccountStores& a) {
      QSqlQuery q(a.Table->Database());
      if (q.exec(sql) && q.next()) rows = q.value(0).toInt();
    });
    return rows;
  }

  void WriteFile(const char* name, const QByteArray& text) {
    QFile f(tickets.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  int LogsWith(const QString& part) {
    int n = 0;
    for (auto& s : servers) n += s->LogContains(part) ? 1 : 0;
    return n;
  }
  Money Coins(const std::string& id) {
    Money coin = 0;
    S(0).core->Accounts().Wait([&](AccountStores& a) { a.Table->ReadCoin(id, coin); });
    return coin;
  }

  QTemporaryDir tickets;
  testing::ScratchDatabase scratch;
  std::vector<std::unique_ptr<LiveServer>> servers;
};

TEST_F(Cluster, AnIdLogsInOnOneInstanceOnly) {
  Account("alice1");
  auto first = In(0, "alice1");
  ASSERT_TRUE(first);
  for (size_t i : {1u, 2u}) {
    auto c = S(i).Connect();
    ASSERT_TRUE(c->Send(Login("alice1", "secret1")));
    auto reply = c->NextOf(MSG_ALREADY_USED);
    ASSERT_TRUE(reply) << "instance " << i;
    EXPECT_TRUE(S(i).LogHas("Login Fail : Already Used :alice1"));
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_SESSIONS"), 1);
  // Gone from the first, the id logs in on another.
  ASSERT_TRUE(first->Send(Logoff()));
  ASSERT_TRUE(PumpUntil([&] { return Sql("SELECT count(*) FROM ZUL_SESSIONS") == 0; }, 5000));
  auto second = S(2).LoggedIn("alice1");
  EXPECT_TRUE(second);
}

TEST_F(Cluster, AStoppedInstanceFreesItsSessions) {
  Account("alice1");
  auto c = In(1, "alice1");
  ASSERT_TRUE(c);
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_SESSIONS WHERE Instance = 'two'"), 1);
  servers[1].reset();
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_SESSIONS"), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_INSTANCES WHERE Name = 'two'"), 0);
  EXPECT_TRUE(S(0).LoggedIn("alice1"));
}

TEST_F(Cluster, SessionsOfAnInstanceUnseenAreFreedByAnother) {
  Account("alice1");
  Sql("INSERT INTO ZUL_INSTANCES (Name, Address, LastSeen) VALUES ('gone', 'x', now() - interval '20 seconds')");
  Sql("INSERT INTO ZUL_SESSIONS (ID, Instance) VALUES ('alice1', 'gone')");
  // Taken over at once by a login, and the row of the instance reaped within a heartbeat.
  EXPECT_TRUE(S(0).LoggedIn("alice1"));
  EXPECT_TRUE(PumpUntil(
      [&] {
        for (size_t i = 0; i < servers.size(); ++i)
          if (S(i).LogContains("Cluster: instance gone unseen for 15 s")) return true;
        return false;
      },
      8000));
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_INSTANCES WHERE Name = 'gone'"), 0);
}

TEST_F(Cluster, APrivateMessageCrossesByteForByte) {
  Account("alice1");
  Account("bobby1");
  auto alice = In(0, "alice1");
  const Bytes text = TextMessage("alice1", "bobby1", std::string("hi \x01\xff there", 11));
  // On one instance first, then with the recipient on another.
  Frame local;
  {
    auto bob = In(0, "bobby1");
    Settle(*bob);
    ASSERT_TRUE(alice->Send(text));
    auto f = bob->NextOf(MSG_TEXT_MESSAGE);
    ASSERT_TRUE(f);
    local = *f;
    ASSERT_TRUE(bob->Send(Logoff()));
    ASSERT_TRUE(PumpUntil([&] { return Sql("SELECT count(*) FROM ZUL_SESSIONS WHERE ID = 'bobby1'") == 0; }, 5000));
  }
  auto bob = In(2, "bobby1");
  Settle(*bob);
  ASSERT_TRUE(alice->Send(text));
  auto f = bob->NextOf(MSG_TEXT_MESSAGE, 5000);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Body, local.Body);
  // The recipient's id in other letters, or a sender speaking as another: dropped.
  ASSERT_TRUE(alice->Send(TextMessage("alice1", "BOBBY1", "no")));
  ASSERT_TRUE(alice->Send(TextMessage("carol1", "bobby1", "no")));
  ASSERT_TRUE(alice->Send(TextMessage("alice1", "bobby1", "last")));
  auto last = bob->NextOf(MSG_TEXT_MESSAGE, 5000);
  ASSERT_TRUE(last);
  const std::string body(last->Body.begin(), last->Body.end());
  EXPECT_EQ(body.substr(body.size() - 4), "last");
}

TEST_F(Cluster, FriendsOnAnotherInstanceSeeLoginPresenceAndDeparture) {
  Account("alice1", "bobby1:bob\r\n");
  Account("bobby1", "alice1:al\r\n");
  auto bob = In(1, "bobby1");
  Settle(*bob);
  auto alice = S(0).Connect();
  ASSERT_TRUE(alice->Send(Login("alice1", "secret1")));
  const Frames login = Until(*alice, MSG_ONLINE_FRIENDS);
  ASSERT_FALSE(login.empty());
  EXPECT_EQ(Block16(login.back()), "bobby1\r\n");  // the friend elsewhere counts as on line
  auto on = bob->NextOf(MSG_FRIEND_ONLINE, 5000);
  ASSERT_TRUE(on);
  EXPECT_EQ(Counted(*on), "alice1");
  ASSERT_TRUE(alice->Send(client::Presence(3)));
  auto presence = bob->NextOf(MSG_PRESENCE, 5000);
  ASSERT_TRUE(presence);
  ASSERT_TRUE(alice->Send(Logoff()));
  auto off = bob->NextOf(MSG_FRIEND_OFFLINE, 5000);
  ASSERT_TRUE(off);
  EXPECT_EQ(Counted(*off), "alice1");
}

TEST_F(Cluster, AFriendRequestReachesAUserOnAnotherInstanceLive) {
  Account("alice1");
  Account("bobby1");
  auto bob = In(2, "bobby1");
  auto alice = In(0, "alice1");
  Settle(*bob);
  ASSERT_TRUE(alice->Send(FriendRequest("bobby1")));
  auto request = bob->NextOf(MSG_FRIEND_REQUEST, 5000);
  ASSERT_TRUE(request);
  EXPECT_EQ(Counted(*request), "alice1");
  EXPECT_EQ(Sql("SELECT count(*) FROM VUSERS WHERE ID = 'bobby1' AND coalesce(length(RequestBackup), 0) > 0"), 0);
}

// The balance a 202 reports; -2 for the refusal (a 132), -1 for nothing.
Money Redeem(Connection& c) {
  for (;;) {
    auto f = c.Next(15000);
    if (!f) return -1;
    if (f->Code == 202) return f->I64(0);
    if (f->Code == 132) return -2;
  }
}

TEST_F(Cluster, TheFirstStartImportsTheTicketFilesOnce) {
  ASSERT_TRUE(PumpUntil([&] { return LogsWith("imported into ZUL_TICKETS once: 1 tickets, 1 used") > 0; }));
  EXPECT_EQ(LogsWith("imported into ZUL_TICKETS"), 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_TICKETS WHERE UsedBy IS NULL AND Coins = 50"), 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_TICKETS WHERE UsedBy IS NOT NULL"), 1);
  // A later start of an instance imports nothing again.
  servers[2].reset();
  servers[2] = Start("three");
  EXPECT_EQ(LogsWith("imported into ZUL_TICKETS"), 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_TICKETS"), 2);
  Account("alice1");
  auto c = In(1, "alice1");
  ASSERT_TRUE(c->Send(RedeemTicket("FffQWEDNABCRT020")));
  EXPECT_EQ(Redeem(*c), -2);  // used before the cluster
  ASSERT_TRUE(c->Send(RedeemTicket("FffQWEDNABCRT050")));
  EXPECT_EQ(Redeem(*c), 70 * OneCoin);
}

TEST_F(Cluster, ATicketRedeemedOnTwoInstancesAtOnceIsCreditedOnce) {
  Account("alice1");
  Account("bobby1");
  auto alice = In(0, "alice1");
  auto bob = In(1, "bobby1");
  constexpr int Rounds = 50;
  Money credited = 0;
  for (int round = 0; round < Rounds; ++round) {
    const std::string code = "RND" + std::to_string(1000 + round) + "XYZ010";
    Sql(QString("INSERT INTO ZUL_TICKETS (Code, Coins, Batch) VALUES ('%1', 10, 'test') RETURNING 1")
            .arg(QString::fromStdString(code)));
    ASSERT_TRUE(alice->Send(RedeemTicket(code)));
    ASSERT_TRUE(bob->Send(RedeemTicket(code)));
    const Money a = Redeem(*alice);
    const Money b = Redeem(*bob);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    EXPECT_TRUE((a == -2) != (b == -2)) << "round " << round << ": " << a << " " << b;
    credited += 10 * OneCoin;
  }
  EXPECT_EQ(Coins("alice1") + Coins("bobby1"), 2 * 20 * OneCoin + credited);
  EXPECT_EQ(Sql("SELECT count(*) FROM ZUL_TICKETS WHERE UsedBy IS NULL"), 1);  // the imported one
}

// Every process of the test's PostgreSQL cluster: the postmaster and its children.
std::vector<pid_t> DatabaseProcesses(const QString& dataDirectory) {
  std::vector<pid_t> pids;
  QFile pidFile(dataDirectory + "/postmaster.pid");
  if (!pidFile.open(QIODevice::ReadOnly)) return pids;
  const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toInt());
  pids.push_back(postmaster);
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool number = false;
    const int pid = entry.toInt(&number);
    if (!number) continue;
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1 && fields[1].toInt() == postmaster) pids.push_back(pid_t(pid));
  }
  return pids;
}

TEST_F(Cluster, AStoppedDatabaseDelaysEventsAndLeavesRoomsServing) {
  QString dataDirectory;
  S(0).core->Accounts().Wait([&](AccountStores& a) {
    QSqlQuery q(a.Table->Database());
    if (q.exec("SHOW data_directory") && q.next()) dataDirectory = q.value(0).toString();
  });
  for (const char* id : {"alice1", "bobby1", "carol1"}) Account(id);
  auto alice = In(0, "alice1");
  auto carol = In(0, "carol1");
  auto bob = In(1, "bobby1");
  ASSERT_TRUE(alice->Send(MakeRoom("  room", 5, 0, 0, "")));
  ASSERT_TRUE(alice->NextOf(100));
  ASSERT_TRUE(carol->Send(EnterRoom(1, "")));
  ASSERT_TRUE(carol->NextOf(101));
  Settle(*bob);

  // Every connection is open by now, the instances' links included.
  const std::vector<pid_t> database = DatabaseProcesses(dataDirectory);
  if (database.size() < 2) GTEST_SKIP() << "the database's processes are not ours to stop";
  for (pid_t p : database) ::kill(p, SIGSTOP);
  QElapsedTimer stopped;
  stopped.start();
  // The room goes on at once while the database does not answer.
  ASSERT_TRUE(alice->Send(Chat("while stopped")));
  auto chat = carol->NextOf(2, 1000);
  EXPECT_TRUE(chat);
  EXPECT_LT(stopped.elapsed(), 1000);
  // An event for another instance waits for the database.
  ASSERT_TRUE(alice->Send(TextMessage("alice1", "bobby1", "held")));
  EXPECT_FALSE(bob->NextOf(MSG_TEXT_MESSAGE, 1500));
  test::PumpUntil([] { return false; }, int(std::max<qint64>(0, 3000 - stopped.elapsed())));
  for (pid_t p : database) ::kill(p, SIGCONT);
  auto held = bob->NextOf(MSG_TEXT_MESSAGE, 10000);
  ASSERT_TRUE(held);
  const std::string body(held->Body.begin(), held->Body.end());
  EXPECT_EQ(body.substr(body.size() - 4), "held");
  // Events flow again afterwards.
  ASSERT_TRUE(alice->Send(TextMessage("alice1", "bobby1", "after")));
  EXPECT_TRUE(bob->NextOf(MSG_TEXT_MESSAGE, 5000));
}

TEST_F(Cluster, ALostDatabaseIsOneLineAndItsReturnAnotherAndEventsResume) {
  for (const char* id : {"alice1", "bobby1"}) Account(id);
  auto alice = In(0, "alice1");
  auto bob = In(1, "bobby1");
  Settle(*bob);
  // Every connection but this one's is cut, the links' among them.
  ASSERT_EQ(Sql("SELECT count(pg_terminate_backend(pid)) >= 0 FROM pg_stat_activity"
                " WHERE datname = current_database() AND pid <> pg_backend_pid()"),
            1);
  ASSERT_TRUE(alice->Send(TextMessage("alice1", "bobby1", "cut")));
  for (size_t i = 0; i < servers.size(); ++i) {
    ASSERT_TRUE(PumpUntil([&] { return S(i).LogContains("Cluster: database reachable again"); }, 15000)) << i;
    EXPECT_TRUE(S(i).LogContains("Cluster: database lost, events held"));
  }
  auto cut = bob->NextOf(MSG_TEXT_MESSAGE, 5000);
  ASSERT_TRUE(cut);
  int lost = 0;
  int back = 0;
  for (const QString& l : S(0).core->MessageLog().Lines()) {
    lost += l.contains("Cluster: database lost") ? 1 : 0;
    back += l.contains("Cluster: database reachable again") ? 1 : 0;
  }
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(back, 1);
}

#ifdef ZUL_SERVER_BINARY
// A free port of 127.0.0.1 for a server started apart.
quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

TEST_F(Cluster, AnInstanceKilledFreesItsSessionsWhileTheOthersServe) {
  Account("alice1", "bobby1:bob\r\n");
  Account("bobby1", "alice1:al\r\n");
  auto bob = In(0, "bobby1");
  Settle(*bob);
  // The real server, headless, as a fourth instance.
  QTemporaryDir dir;
  {
    QFile ini(dir.filePath("zul-server.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("[ServerType]\nproduct_type=service\n" + Ini("killed")).c_str());
  }
  const quint16 port = FreePort();
  const std::string data = dir.path().toStdString();
  const std::string portText = std::to_string(port);
  const pid_t pid = fork();
  if (pid == 0) {
    execl(ZUL_SERVER_BINARY, ZUL_SERVER_BINARY, "--headless", "--data-dir", data.c_str(), "--port",
          portText.c_str(), "--listen", "127.0.0.1", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  std::unique_ptr<Connection> alice;
  ASSERT_TRUE(PumpUntil(
      [&] {
        alice = std::make_unique<Connection>();
        return alice->Connect("127.0.0.1", port, test::Pump);
      },
      10000));
  ASSERT_TRUE(alice->Send(Login("alice1", "secret1")));
  ASSERT_TRUE(alice->NextOf(0, 10000));
  ASSERT_TRUE(bob->NextOf(MSG_FRIEND_ONLINE, 5000));

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  QElapsedTimer killed;
  killed.start();
  // The others serve meanwhile: the online list is answered at once every time.
  bool freed = false;
  Frames seen;
  while (!freed && killed.elapsed() < 20000) {
    ASSERT_TRUE(bob->Send(OnlineList()));
    QElapsedTimer asked;
    asked.start();
    const Frames got = Until(*bob, 212);
    EXPECT_LT(asked.elapsed(), 1000);
    seen.insert(seen.end(), got.begin(), got.end());
    freed = Sql("SELECT count(*) FROM ZUL_SESSIONS WHERE ID = 'alice1'") == 0;
    test::PumpUntil([] { return false; }, 200);
  }
  EXPECT_TRUE(freed) << killed.elapsed() << " ms";
  EXPECT_TRUE(PumpUntil([&] { return LogsWith("Cluster: instance killed unseen for 15 s, 1 sessions freed") == 1; }));
  // Its friend is told it has gone.
  const Frames more = Settle(*bob);
  seen.insert(seen.end(), more.begin(), more.end());
  const auto off = std::find_if(seen.begin(), seen.end(), [](const Frame& f) { return f.Code == MSG_FRIEND_OFFLINE; });
  ASSERT_NE(off, seen.end());
  EXPECT_EQ(Counted(*off), "alice1");
  EXPECT_TRUE(S(2).LoggedIn("alice1"));
}
#endif

TEST_F(Cluster, TheOnlineListHoldsEveryInstancesUsers) {
  Account("alice1");
  Account("bobby1");
  Account("carol1");
  auto a = In(0, "alice1");
  auto b = In(1, "bobby1");
  auto c = In(2, "carol1");
  ASSERT_TRUE(a->Send(OnlineList()));
  auto list = a->NextOf(212);
  ASSERT_TRUE(list);
  const std::string text(list->Body.begin(), list->Body.end());
  for (const char* id : {"alice1", "bobby1", "carol1"}) EXPECT_NE(text.find(id), std::string::npos) << id;
}

}  // namespace
}  // namespace zul
