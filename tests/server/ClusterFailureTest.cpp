// A cluster losing its database or one of its instances: the rest keep serving, and the
// sessions of the lost are freed.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <sys/wait.h>
#include <unistd.h>

#include "ClusterFixture.h"
#include "protocol/Codes.h"

namespace zul {
namespace {
using namespace zul::cluster_test;

TEST_F(Cluster, AStoppedDatabaseDelaysEventsAndLeavesRoomsServing) {
  const QString dataDirectory = DataDirectory();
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

}  // namespace
}  // namespace zul
