// What the server core reports when it cannot serve, and what a write it could not make
// answers; a headless server ends on the first two.
#include <gtest/gtest.h>

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>

#include "LiveServer.h"
#include <atomic>
#include <thread>

#include "accounts/TicketStore.h"
#include "protocol/Codes.h"
#include "server/Metrics.h"
#include "state/Outbox.h"
#include "zulclient/ClientMessages.h"

namespace zul {
namespace {
using namespace zul::client;
using test::EnsureApp;
using test::LiveServer;

// The lines a signal of the core carried.
template <typename Signal>
std::shared_ptr<QStringList> Record(ServerCore& core, Signal signal) {
  // The connected lambda shares ownership of the list, so the lines stay valid for as long as
  // either the test or the connection holds them. With no context object given, the lambda runs in
  // whichever thread emits the signal.
  auto lines = std::make_shared<QStringList>();
  QObject::connect(&core, signal, [lines](const QString& line) { lines->append(line); });
  return lines;
}

// Replaces the whole file, so settings from an earlier write do not linger. The file is closed as
// the function returns, and a reload right after it reads the complete text. A failed open ends
// only this helper, with the failure recorded.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

TEST(ServerCoreFailures, APortInUseIsLoggedAndReported) {
  EnsureApp();
  QTcpServer holder;
  // Port 0 lets the system pick a free port, and the holder keeps it for the whole test, so the
  // core's own listen on that number must fail.
  ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
  QTemporaryDir dir;
  ServerCore core(dir.path());
  core.OverridePort(holder.serverPort());
  auto failed = Record(core, &ServerCore::listenFailed);
  core.Activation().Activate();
  core.ToggleRunning();
  // No event loop turn is needed: the signal has been emitted by the time ToggleRunning returns.
  ASSERT_EQ(failed->size(), 1);
  const QString line = failed->at(0);
  EXPECT_TRUE(line.startsWith(QStringLiteral("Cannot listen on port %1 : ").arg(holder.serverPort())))
      << line.toStdString();
  EXPECT_TRUE(core.MessageLog().Lines().contains(line));
  // The panel shows the configured port even though nothing listens on it.
  EXPECT_EQ(core.Events().Panel(StatusPanel::Port), QString::number(holder.serverPort()));
}

TEST(ServerCoreFailures, AnAccountStoreThatCannotBeOpenedIsLoggedAndReported) {
  EnsureApp();
  // One server type, the way its store file is made unusable, and the start of the line expected.
  // The service type finds 4096 bytes that are no SQLite database; the package type finds a folder
  // where its file should be.
  struct Case {
    const char* type;
    std::function<void(const QTemporaryDir&)> spoil;
    const char* starts;
  };
  const Case cases[] = {
      {"service", [](const QTemporaryDir& d) { WriteFile(d.filePath("RAVAZE.db"), QByteArray(4096, 'x')); },
       "Fail to open DB: file is not a database"},
      {"package", [](const QTemporaryDir& d) { ASSERT_TRUE(QDir(d.path()).mkdir("user.qdb")); },
       "Cannot open the user database "},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    // Both the settings and the spoiled store must be in place before the core is made, as its
    // constructor already reads the settings.
    WriteFile(dir.filePath("zul-server.ini"), QByteArray("[ServerType]\nproduct_type=") + c.type + "\n");
    c.spoil(dir);
    ServerCore core(dir.path());
    // Port 0 keeps this test from failing on a port that is taken.
    core.SetPort(0);
    auto failed = Record(core, &ServerCore::accountStoreFailed);
    core.Activation().Activate();
    core.ToggleRunning();
    // The store opens on its own thread; its verdict comes back to the loop.
    ASSERT_TRUE(test::PumpUntil([&] { return !failed->empty(); })) << c.type;
    ASSERT_EQ(failed->size(), 1) << c.type;
    EXPECT_TRUE(failed->at(0).startsWith(c.starts)) << failed->at(0).toStdString();
    EXPECT_TRUE(core.MessageLog().Lines().contains(failed->at(0)));
    // Stops the core while its folder still exists; the core is then destroyed before the folder,
    // in reverse order of declaration.
    core.Shutdown();
  }
}

TEST(ServerCoreFailures, AnAccountCreationTheTableRefusesIsAnsweredAsRefusedAndStoresNothing) {
  LiveServer s("service");
  {
    // The inner block destroys the query and the database handle before removeDatabase is called,
    // because Qt requires that nothing uses a connection when it is removed.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "spoiler");
    db.setDatabaseName(s.dir.filePath("RAVAZE.db"));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    // The trigger is stored in the database file, so it also acts on the server's own connection:
    // any insert into VUSERS is aborted, while reads such as AccountExists still work.
    ASSERT_TRUE(q.exec("CREATE TRIGGER refuse BEFORE INSERT ON VUSERS BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  }
  QSqlDatabase::removeDatabase("spoiler");
  auto c = s.Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Send(client::CreateAccount("newcomer", "secret1", "n@x")));
  auto reply = c->NextOf(193, 3000);
  EXPECT_TRUE(reply) << "the refusal, not the confirmation";
  // Starts as true, so the test fails if the lookup never writes its answer.
  bool exists = true;
  s.core->Accounts().Wait([&](AccountStores& a) { exists = a.Table->AccountExists("newcomer"); });
  EXPECT_FALSE(exists);
}

// Three reloads on one running server: the first takes new values, the second is refused a turn
// interval and the third a price. The server stays active, and what was refused keeps the value
// from the first reload.
TEST(ServerCoreReload, TheTurnIntervalAndThePricesChangeWhileServing) {
  LiveServer s("service");
  ASSERT_TRUE(s.core->Active());
  WriteFile(s.dir.filePath("zul-server.ini"),
            "[ServerType]\nproduct_type=package\n[Network]\nKeepAliveMs=450\n[Registry]\nFile=other.ini\n");
  WriteFile(s.dir.filePath("other.ini"), "[Environment]\nVChat=1027000000000000\n");
  s.core->ReloadSettings();
  EXPECT_EQ(s.core->KeepAliveMs(), 450);
  EXPECT_EQ(s.core->Mode(), ServerMode::Service) << "the server type waits for a restart";
  // The value is hexadecimal with the lowest byte first: 10 27 is 0x2710, which is 10000.
  EXPECT_EQ(s.State().Prices[2], 10000);
  EXPECT_TRUE(s.core->Active());
  // A reference to the log's own list, so last() after each later reload gives that reload's line.
  const QStringList& lines = s.core->MessageLog().Lines();
  EXPECT_TRUE(lines.last().startsWith("Settings reloaded: KeepAliveMs 450, prices read from "))
      << lines.last().toStdString();

  // A refused value keeps the one in use.
  WriteFile(s.dir.filePath("zul-server.ini"), "[Network]\nKeepAliveMs=1\n");
  // The refusal is written to standard error. Each capture must be ended by its GetCapturedStderr
  // before the next can start, even where the text is not used.
  testing::internal::CaptureStderr();
  s.core->ReloadSettings();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.core->KeepAliveMs(), 450);
  EXPECT_TRUE(lines.last().endsWith("1 problem(s) on standard error")) << lines.last().toStdString();

  // So does a refused price, told on standard error and in the log.
  WriteFile(s.dir.filePath("zul-server.ini"), "[Registry]\nFile=other.ini\n");
  // The zz is not hexadecimal, so the whole value is refused and the 10000 read before stays in
  // force.
  WriteFile(s.dir.filePath("other.ini"), "[Environment]\nVChat=10zz000000000000\n");
  testing::internal::CaptureStderr();
  s.core->ReloadSettings();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.State().Prices[2], 10000);
  EXPECT_TRUE(s.LogContains("other.ini: [Environment] VChat: refused value \"10zz000000000000\""));
  EXPECT_NE(err.find("VChat: refused value"), std::string::npos) << err;
}

// A registry.ini line that is not a price is told as a zul-server.ini one is, at start-up and
// at a reload, and keeps nothing from starting.
// [Limits] change while serving, for users already on line too; one refused value keeps
// every one in use, as it keeps the turn interval.
TEST(ServerCoreReload, LimitsTakeTheirNewValuesForEveryoneUnlessOneIsRefused) {
  LiveServer s;
  s.AddAccount("behind", "secret1");
  auto c = s.LoggedIn("behind");
  ASSERT_TRUE(c);
  // Taken before the reload, so the smaller queue cap further down is tried on a user who logged
  // in under the old one.
  OnlineUser* u = s.State().WalkOnline("behind");
  ASSERT_TRUE(u);
  WriteFile(s.dir.filePath("zul-server.ini"),
            "[ServerType]\nproduct_type=package\n[Limits]\nFailedLoginsPerAddressPerMinute=7\n"
            "PageBytesPerPage=1000\nContentBytesPerRoom=524288\nQueuedStoreRequests=1\n"
            "QueuedBytesPerConnection=1048576\nHoldBackSendersAboveBytes=262144\n"
            "ResumeSendersBelowBytes=65536\n");
  s.core->ReloadSettings();
  EXPECT_EQ(s.core->Throttle().Limits().FailedLoginsPerAddressPerMinute, 7);
  EXPECT_EQ(s.State().RoomContent.PageBytesPerPage, 1000);
  EXPECT_EQ(s.State().RoomContent.ContentBytesPerRoom, 524288);
  EXPECT_EQ(s.State().Queues.HoldBackSendersAboveBytes, 262144);
  EXPECT_EQ(s.State().Queues.ResumeSendersBelowBytes, 65536);

  // The store thread's queue holds one request now: the next ones wait their turn.
  const uint64_t waited = Metrics().LimitRefusals[size_t(Limit::QueuedStoreRequests)];
  // Holds the store thread inside the first request. The request refers to this variable, so the
  // test must release it and see the queue empty before it ends. It is atomic because two threads
  // use it.
  std::atomic<bool> release{false};
  s.core->Accounts().Post([&](AccountStores&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  s.core->Accounts().Post([](AccountStores&) {});
  s.core->Accounts().Post([](AccountStores&) {});
  // Of three requests one counts as queued, including the one being run, and two wait.
  EXPECT_EQ(s.core->Accounts().Queued(), 1u);
  EXPECT_EQ(s.core->Accounts().Waiting(), 2u);
  // Having to wait counts as reaching the limit, although no request is dropped.
  EXPECT_EQ(Metrics().LimitRefusals[size_t(Limit::QueuedStoreRequests)], waited + 2);
  release = true;
  // Both counts must reach zero, which shows that the waiting requests were run as well and that
  // none still refers to release.
  ASSERT_TRUE(test::PumpUntil([&] { return s.core->Accounts().Waiting() == 0 && s.core->Accounts().Queued() == 0; }));

  // A user on line already is held to the lower cap: 1.2 MB queued at once ends it.
  const uint64_t overflows = Metrics().LimitRefusals[size_t(Limit::QueuedBytesPerConnection)];
  // Six blocks of 204800 bytes make 1228800, above the cap of 1048576, while five make 1024000 and
  // still fit. The messages share one block in memory, yet each counts in full towards the cap.
  auto block = std::make_shared<const Bytes>(200 * 1024, 7);
  for (int i = 0; i < 6; ++i) {
    auto m = NewMessage(CMD_MEDIA_AUDIO);
    m->LongValue = int32_t(block->size());
    m->Data = DataBlock(block);
    QueueUrgent(*u, m);
  }
  // The user is taken off line as the event loop runs, so u must not be used from here on.
  ASSERT_TRUE(test::PumpUntil([&] { return !s.State().WalkOnline("behind"); }));
  EXPECT_TRUE(s.LogContains("Send queue overflow : behind"));
  EXPECT_EQ(Metrics().LimitRefusals[size_t(Limit::QueuedBytesPerConnection)], overflows + 1);

  // One value refused: none is taken.
  WriteFile(s.dir.filePath("zul-server.ini"),
            "[Limits]\nFailedLoginsPerAddressPerMinute=9\nQueuedBytesPerConnection=5\n");
  testing::internal::CaptureStderr();
  s.core->ReloadSettings();
  testing::internal::GetCapturedStderr();
  // The 9 was read together with the refused 5 and is dropped with it, so the 7 from the first
  // reload stays.
  EXPECT_EQ(s.core->Throttle().Limits().FailedLoginsPerAddressPerMinute, 7);
  EXPECT_EQ(s.State().Queues.QueuedBytesPerConnection, 1048576);
  EXPECT_NE(s.core->MessageLog().Lines().last().indexOf(", [Limits] kept"), -1)
      << s.core->MessageLog().Lines().last().toStdString();
}

TEST(ServerCoreReload, RegistryLinesThatAreNotSettingsAreWarnedAbout) {
  EnsureApp();
  QTemporaryDir dir;
  WriteFile(dir.filePath("zul-server.ini"), "[ServerType]\nproduct_type=service\nnonsense here\n");
  // The escape ends after 01 because g is not a hexadecimal digit; a letter from a to f there
  // would become part of it.
  WriteFile(dir.filePath("registry.ini"), "\x01garbage\n[Environment]\nVChat=1027000000000000\n");
  testing::internal::CaptureStderr();
  // Reading the settings is part of construction, so the warnings come without the server ever
  // being started.
  ServerCore core(dir.path());
  const std::string err = testing::internal::GetCapturedStderr();
  const QString ini = dir.filePath("zul-server.ini"), registry = dir.filePath("registry.ini");
  const QString iniLine = ini + ": \"nonsense here\" is not a setting, a section or a remark (line 3)";
  const QString registryLine = registry + ": \"\x01garbage\" is not a setting, a section or a remark (line 1)";
  const QStringList& lines = core.MessageLog().Lines();
  EXPECT_TRUE(lines.contains(iniLine));
  EXPECT_TRUE(lines.contains(registryLine)) << lines.join("\n").toStdString();
  EXPECT_NE(err.find(iniLine.toStdString()), std::string::npos) << err;
  EXPECT_NE(err.find(registryLine.toStdString()), std::string::npos) << err;
  // A line that cannot be read as a setting is only a warning; it does not count as a refused
  // setting.
  EXPECT_TRUE(core.RefusedSettings().isEmpty());
  // The price stands after the bad line, so reading goes on past it.
  EXPECT_EQ(core.State().Prices[2], 10000);

  testing::internal::CaptureStderr();
  core.ReloadSettings();
  EXPECT_NE(testing::internal::GetCapturedStderr().find(registryLine.toStdString()), std::string::npos);
  // One problem from each of the two files, told again at every reload while the lines remain.
  EXPECT_TRUE(lines.last().endsWith("2 problem(s) on standard error")) << lines.last().toStdString();
}

TEST(ServerCoreReload, TheTicketsFolderFollowsTheSettings) {
  LiveServer s("service");
  const QStringList& lines = s.core->MessageLog().Lines();
  WriteFile(s.dir.filePath("zul-server.ini"), "[ServerType]\nproduct_type=service\n[Tickets]\nDirectory=refill\n");
  s.core->ReloadSettings();
  // The relative name in the settings is taken from the server's own folder.
  const QString folder = s.dir.filePath("refill");
  EXPECT_TRUE(lines.last().endsWith(", tickets in " + folder)) << lines.last().toStdString();
  QString path;
  // The ticket store is reached through Wait, which returns once the function has run, so path is
  // filled in when it is read below. Approving a ticket makes the store write its file.
  s.core->Accounts().Wait([&](AccountStores& a) {
    a.Tickets->Approve({"FffAAADNABCAA010"});
    path = a.Tickets->TicketPath();
  });
  EXPECT_EQ(path, QDir(folder).filePath("TicketDB.QDB"));
  EXPECT_TRUE(QFile::exists(path)) << "the new folder was made for it";

  // The same folder again: nothing is read anew.
  s.core->ReloadSettings();
  EXPECT_FALSE(lines.last().contains("tickets in")) << lines.last().toStdString();
}

}  // namespace
}  // namespace zul
