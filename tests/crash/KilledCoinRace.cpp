// The real server, killed (SIGKILL) right after it told the payer of a host-paying room its
// new balance: the payer redeems a ticket or places an order, and 2 ms later a guest leaves
// the room, which stores the payer's balance too. After each kill the balance the payer logs
// in with (what the table holds) must be the one it was told, round after round.
//   coin_race_test --server <zul-server> [--rounds N] [--postgres]
// --postgres runs the table in a fresh database of the cluster named by ZUL_TEST_PG_*; without
// those it reports itself skipped (77).
#include <unistd.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "crash/CrashLogin.h"
#include "soak/ServerProcess.h"
#include "zulclient/ClientConnection.h"

namespace client = zul::client;
using zul::soak::ServerProcess;

namespace {

constexpr int64_t Coin = 10000;
const char* const Password = "secret1";

// Runs one statement on the cluster's maintenance database.
bool Admin(const QString& sql) {
  const QString name = QStringLiteral("coin-race-admin");
  bool ok = false;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(qEnvironmentVariable("ZUL_TEST_PG_HOST"));
    db.setPort(qEnvironmentVariable("ZUL_TEST_PG_PORT").toInt());
    db.setUserName(qEnvironmentVariable("ZUL_TEST_PG_USER"));
    db.setDatabaseName(qEnvironmentVariable("ZUL_TEST_PG_NAME"));
    if (db.open()) ok = QSqlQuery(db).exec(sql);
  }
  QSqlDatabase::removeDatabase(name);
  return ok;
}

int64_t LogIn(client::Connection& c, int port, const std::string& id) {
  return zul::crash::LogIn(c, port, id, Password);
}

client::Bytes Refill(bool ticket) {
  if (ticket) return client::RedeemTicket("5820367253085");
  const uint8_t key[5] = {9, 200, 3, 77, 254};
  return client::CreditOrder(
      client::ScrambleOrder("payer01\nVisa\nKim Su\n1\n12/07\n4929123456781234", key));
}

// zul-server.ini of a service server, on a fresh PostgreSQL database (named in `database`)
// when asked; 0, or the status to end with.
int WriteSettings(const std::string& dir, bool postgres, std::string& database) {
  std::ofstream ini(dir + "/zul-server.ini");
  ini << "[ServerType]\nproduct_type=service\n";
  if (!postgres) return 0;
  if (!qEnvironmentVariableIsSet("ZUL_TEST_PG_HOST")) {
    std::printf("PostgreSQL not available (ZUL_TEST_PG_HOST unset)\n");
    return 77;
  }
  database = "zul_race_" + QUuid::createUuid().toString(QUuid::Id128).left(16).toStdString();
  if (!Admin(QString::fromStdString("CREATE DATABASE " + database))) {
    std::fprintf(stderr, "cannot create a PostgreSQL test database\n");
    return 1;
  }
  ini << "[Database]\nDriver=postgres\nHost=" << qEnvironmentVariable("ZUL_TEST_PG_HOST").toStdString()
      << "\nPort=" << qEnvironmentVariable("ZUL_TEST_PG_PORT").toStdString()
      << "\nUser=" << qEnvironmentVariable("ZUL_TEST_PG_USER").toStdString()
      << "\nName=" << database
      // A parallel run (the cluster tests make databases) can hold a connect up for
      // seconds; this run is about stored figures, not waiting.
      << "\nStatementTimeoutMs=15000\n";
  return 0;
}

bool CreateAccounts(int port) {
  for (const char* id : {"payer01", "guest01"}) {
    client::Connection c;
    if (!c.Connect("127.0.0.1", port) || !c.Send(client::CreateAccount(id, Password, "")) ||
        !c.NextOf(192, 4000)) {
      std::fprintf(stderr, "cannot create %s\n", id);
      return false;
    }
  }
  return true;
}

struct Race {
  Race(const std::string& server, const std::string& dir, int port, ServerProcess& proc)
      : Server(server), Dir(dir), Port(port), Proc(proc) {}

  const std::string& Server;
  const std::string& Dir;
  int Port;
  ServerProcess& Proc;
  int Killed = 0;
  int Failures = 0;
  int64_t Told = -1;  // the balance the last round's answer told
  std::string Last;   // the last round, named

  void Fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++Failures;
  }

  // The payer refills while a guest leaves its room; the server is killed after the answer
  // and started again. False when the run cannot go on.
  bool Round(int round, client::Connection& payer, client::Connection& guest, int64_t stored) {
    const bool ticket = round % 2 == 0;
    const int64_t credit = ticket ? 10 * Coin : Coin;
    Last = "round " + std::to_string(round) + (ticket ? " (ticket)" : " (order)");
    auto made = payer.Send(client::MakeRoom("  paid", 5, 0, 1, "")) ? payer.NextOf(100, 4000) : std::nullopt;
    if (!made || !guest.Send(client::EnterRoom(made->U8(0), "")) || !guest.NextOf(101, 4000)) {
      Fail(Last + ": no room");
      return false;
    }
    payer.Send(Refill(ticket));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    guest.Send(client::ExitRoom());
    auto answer = payer.NextOf(202, 4000);
    Proc.Kill();
    ++Killed;
    if (!answer) {
      Fail(Last + ": no answer to the refill");
      return false;
    }
    Told = answer->I64(0);
    if (Told != stored + credit) Fail(Last + ": told " + std::to_string(Told) + " after " + std::to_string(stored));
    if (!Proc.Start(Server, Dir, Port)) {
      Fail("the server did not come back after a kill (see server.log)");
      return false;
    }
    return true;
  }

  // Each login after a restart reports what the table holds: the last round's figure.
  void Run(int rounds) {
    for (int round = 0; round <= rounds && Failures == 0; ++round) {
      client::Connection payer, guest;
      const int64_t stored = LogIn(payer, Port, "payer01");
      if (stored < 0 || LogIn(guest, Port, "guest01") < 0) {
        Fail("round " + std::to_string(round) + ": no login");
        return;
      }
      if (round > 0 && stored != Told)
        Fail(Last + ": told " + std::to_string(Told) + ", stored " + std::to_string(stored));
      if (round == rounds || !Round(round, payer, guest, stored)) return;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string server;
  int rounds = 50;
  bool postgres = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--server") && i + 1 < argc) server = argv[++i];
    else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--postgres")) postgres = true;
  }
  if (server.empty()) {
    std::fprintf(stderr, "usage: %s --server <zul-server> [--rounds N] [--postgres]\n", argv[0]);
    return 2;
  }
  char dirTemplate[] = "/tmp/zul-coin-race.XXXXXX";
  if (!mkdtemp(dirTemplate)) return 2;
  const std::string dir = dirTemplate;
  std::string database;
  if (const int status = WriteSettings(dir, postgres, database)) return status;
  const int port = zul::soak::QuietPort(uint32_t(getpid()) * 2654435761u ^ uint32_t(time(nullptr)));
  ServerProcess proc;
  if (!proc.Start(server, dir, port)) {
    std::fprintf(stderr, "the server did not start (see %s/server.log)\n", dir.c_str());
    return 1;
  }
  if (!CreateAccounts(port)) return 1;

  Race race(server, dir, port, proc);
  race.Run(rounds);
  proc.Stop();
  std::printf("coin race: %d kills after the answer, %d failures\n", race.Killed, race.Failures);
  if (!database.empty()) Admin(QString::fromStdString("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)"));
  if (race.Failures == 0) {
    std::string rm = "rm -rf " + dir;
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "left %s\n", dir.c_str());
  } else {
    std::fprintf(stderr, "kept %s for a look\n", dir.c_str());
  }
  return race.Failures == 0 ? 0 : 1;
}
