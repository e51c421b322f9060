#pragma once
// Three server cores in this process on one PostgreSQL database, as three instances of one
// cluster; what the cluster tests share.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <signal.h>
#include <sys/types.h>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FriendsClients.h"
#include "accounts/AccountStoreSupport.h"
#include "server/ClusterEvents.h"

namespace zul::cluster_test {
using namespace zul::client;
using namespace zul::friends_test;
using test::LiveServer;
using test::PumpUntil;
using namespace zul::protocol;

// Every process of the test's PostgreSQL cluster: the postmaster and its children.
inline std::vector<pid_t> DatabaseProcesses(const QString& dataDirectory) {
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
           "FailedLoginsPerPrefixPerMinute=1000\n" + MoreLimits();
  }
  // Further [Limits] lines of every instance.
  virtual std::string MoreLimits() const { return ""; }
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

  QString DataDirectory() {
    QString path;
    S(0).core->Accounts().Wait([&](AccountStores& a) {
      QSqlQuery q(a.Table->Database());
      if (q.exec("SHOW data_directory") && q.next()) path = q.value(0).toString();
    });
    return path;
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

}  // namespace zul::cluster_test
