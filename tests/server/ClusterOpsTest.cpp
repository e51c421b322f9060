// The operator's tools on a cluster: ticket batches on the shared table (through the windows'
// calls and through `zul-server ctl`), and the system message sent to every instance.
#include <gtest/gtest.h>

#include <QDate>
#include <QProcess>

#include <algorithm>
#include <cctype>

#include "ClusterFixture.h"
#include "accounts/TicketBatch.h"
#include "server/StoreOperations.h"

namespace zul {
namespace {
using namespace zul::cluster_test;

// The balance a 202 reports; -2 for the refusal (a 132), -1 for nothing.
Money Redeem(Connection& c, const std::string& code) {
  if (!c.Send(RedeemTicket(code))) return -1;
  for (;;) {
    auto f = c.Next(15000);
    if (!f) return -1;
    if (f->Code == 202) return f->I64(0);
    if (f->Code == 132) return -2;
  }
}

// The order the lists show: letters compared without their case.
std::vector<std::string> Sorted(std::vector<std::string> codes) {
  std::sort(codes.begin(), codes.end(), NoCaseLess{});
  return codes;
}

std::vector<std::string> Batch(int copies) {
  accounts::TicketBatch batch;
  batch.Generate(copies, "SHOPA", "010", QDate::currentDate());
  return batch.Codes();
}

class ClusterOps : public Cluster {
 protected:
  TicketApproval Approve(size_t server, const std::vector<std::string>& codes) {
    std::optional<TicketApproval> got;
    S(server).core->StoreOperations().ApproveTickets(codes, [&](TicketApproval a, const QString& error) {
      EXPECT_TRUE(error.isEmpty()) << error.toStdString();
      got = a;
    });
    EXPECT_TRUE(PumpUntil([&] { return got.has_value(); }, 15000));
    return got.value_or(TicketApproval{-1, -1});
  }
  TicketLists Lists(size_t server) {
    std::optional<TicketLists> got;
    S(server).core->StoreOperations().ReadTickets([&](TicketLists l, const QString& error) {
      EXPECT_TRUE(error.isEmpty()) << error.toStdString();
      got = std::move(l);
    });
    EXPECT_TRUE(PumpUntil([&] { return got.has_value(); }, 15000));
    return got.value_or(TicketLists{});
  }
  QByteArray TicketFile(const char* name) {
    QFile f(tickets.filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
  }
  struct CtlRun {
    int Exit = -1;
    std::string Out, Err;
  };
  // `zul-server ctl` against an instance of this process, whose loop runs meanwhile.
  CtlRun Ctl(size_t server, const QStringList& args, const QByteArray& input = {}) {
    EXPECT_TRUE(S(server).core->OpenControl().isEmpty());
    QProcess p;
    p.start(QStringLiteral(ZUL_SERVER_BINARY), QStringList{"ctl", "--data-dir", S(server).dir.path()} + args);
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(PumpUntil([&] { return p.state() == QProcess::NotRunning || p.waitForFinished(1); }, 20000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
  }
};

TEST_F(ClusterOps, ABatchApprovedOnOneInstanceIsRedeemedOnAnotherAndShownUsedEverywhere) {
  Account("alice1");
  auto alice = In(1, "alice1");
  const std::vector<std::string> codes = Batch(3);
  ASSERT_EQ(codes.size(), 3u);
  const TicketApproval first = Approve(0, codes);
  EXPECT_EQ(first.Added, 3);
  EXPECT_EQ(first.Skipped, 0);
  // Approved again elsewhere, or in another letter case: never a second ticket.
  std::string lower = codes[1];
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const TicketApproval again = Approve(2, {codes[0], lower, codes[2]});
  EXPECT_EQ(again.Added, 0);
  EXPECT_EQ(again.Skipped, 3);

  EXPECT_EQ(Redeem(*alice, codes[0]), 30 * OneCoin);
  EXPECT_EQ(Redeem(*alice, codes[0]), -2);
  // Typed in another letter case, as the ticket files take it; once.
  EXPECT_EQ(Redeem(*alice, lower), 40 * OneCoin);
  EXPECT_EQ(Redeem(*alice, codes[1]), -2);
  for (size_t i = 0; i < servers.size(); ++i) {
    const TicketLists lists = Lists(i);
    EXPECT_EQ(lists.Tickets, Sorted({codes[2], "FffQWEDNABCRT050"})) << "instance " << i;
    EXPECT_EQ(lists.Used, (std::vector<std::string>{"FffQWEDNABCRT020", codes[0], codes[1]})) << "instance " << i;
  }
  // The ticket files the table was imported from stay as they were.
  EXPECT_EQ(TicketFile("TicketDB.QDB"), "FffQWEDNABCRT050\r\n");
  EXPECT_EQ(TicketFile("UsedTicketDB.QDB"), "FffQWEDNABCRT020\r\n");
}

TEST_F(ClusterOps, CtlTicketsWorkOnTheTable) {
  Account("alice1");
  auto alice = In(2, "alice1");
  const CtlRun made = Ctl(0, {"tickets", "generate", "2", "20", "SHOPA"});
  ASSERT_EQ(made.Exit, 0) << made.Err;
  const CtlRun pending = Ctl(0, {"tickets", "pending"});
  const QStringList codes = QString::fromStdString(pending.Out).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(codes.size(), 2) << pending.Out;
  ASSERT_EQ(Ctl(0, {"tickets", "approve"}).Exit, 0);
  // Made and approved on one instance, listed on another from the table.
  std::vector<std::string> unused{codes[0].toStdString(), codes[1].toStdString(), "FffQWEDNABCRT050"};
  std::string listed;
  for (const std::string& c : Sorted(unused)) listed += c + "\n";
  EXPECT_EQ(Ctl(1, {"tickets", "list"}).Out, listed);
  EXPECT_EQ(Sql(QString("SELECT count(*) FROM ZUL_TICKETS WHERE Coins = 20 AND Batch LIKE 'approved on one at %'"
                        " AND Code IN ('%1', '%2')").arg(codes[0], codes[1])),
            2);
  EXPECT_EQ(Redeem(*alice, codes[1].toStdString()), 40 * OneCoin);
  EXPECT_EQ(Ctl(1, {"tickets", "list", "--used"}).Out, "FffQWEDNABCRT020\n" + codes[1].toStdString() + "\n");
  EXPECT_EQ(Ctl(0, {"tickets", "pending"}).Out, "");
  EXPECT_EQ(TicketFile("TicketDB.QDB"), "FffQWEDNABCRT050\r\n");
}

TEST_F(ClusterOps, ASystemMessageToEveryInstanceReachesEveryUserOnce) {
  const std::vector<std::string> ids{"alice1", "bobby1", "carol1"};
  std::vector<std::unique_ptr<Connection>> users;
  for (size_t i = 0; i < ids.size(); ++i) {
    Account(ids[i]);
    users.push_back(In(i, ids[i]));
  }
  for (auto& u : users) Settle(*u);
  // One for this instance only, then one for all.
  ASSERT_EQ(Ctl(0, {"message", "here only"}).Exit, 0);
  const CtlRun all = Ctl(0, {"message", "--everywhere", "-"}, "Maintenance at noon\nPlease log off\n");
  ASSERT_EQ(all.Exit, 0) << all.Err;
  for (size_t i = 0; i < users.size(); ++i) {
    const std::string head = std::string("\x06system") + char(ids[i].size()) + ids[i];
    std::vector<std::string> got;
    for (int n = i == 0 ? 2 : 1; n > 0; --n) {
      auto f = users[i]->NextOf(132, 5000);
      ASSERT_TRUE(f) << ids[i];
      got.push_back(Body(*f));
    }
    const std::string here = "here only\r\n", everywhere = "Maintenance at noon\r\nPlease log off\r\n";
    if (i == 0) EXPECT_EQ(got.front(), head + char(here.size()) + here);
    EXPECT_EQ(got.back(), head + char(everywhere.size()) + everywhere) << ids[i];
    // Nothing more: the event was delivered once, and not back on the instance it came from.
    EXPECT_EQ(Codes(Settle(*users[i])), std::vector<int>{}) << ids[i];
  }
}

}  // namespace
}  // namespace zul
