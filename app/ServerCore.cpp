/*
 * Builds the server's parts in dependency order, then starts and stops the listener and moves the
 * account stores through their states. Store work is posted to the account store thread as a pair
 * of callbacks: the first works on the stores, the second reports the result through a shared
 * string that is empty on success. Settings the first callback needs are captured by value. The
 * outcome ends up in storeState_, storeOpen_ and the signals, which the status hook and the views
 * read.
 */
#include "app/ServerCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include "accounts/ClusterTables.h"
#include "accounts/ClusterTickets.h"
#include "accounts/FileAccountStore.h"
#include "app/CommandLine.h"
#include "accounts/OrderStore.h"
#include "accounts/SelectedAccountStore.h"
#include "accounts/SqlAccountStore.h"
#include "accounts/TicketStore.h"
#include "handlers/Dispatcher.h"
#include "net/Connection.h"
#include "server/ClusterLink.h"
#include "settings/ClusterSettings.h"

namespace zul::app {

// The order of the body matters: the parts are handed references to earlier ones by dereferencing
// their pointers, so moving a line up past something it uses would dereference null. Nothing
// listens yet when the constructor returns; ToggleRunning() does that.
ServerCore::ServerCore(const QString& workingDir, const QString& iniPath, QObject* parent)
    : QObject(parent),
      workingDir_(QDir(workingDir).absolutePath()),
      activation_([this](const QString& c) {
        caption_ = c;
        emit captionChanged(c);
      }) {
  iniPath_ = iniPath.isEmpty() ? QDir(workingDir_).filePath("zul-server.ini") : iniPath;
  settings_ = std::make_unique<settings::ServerSettings>(&activation_);
  // The log does not exist yet, so the problems are kept and shown once it does.
  const QStringList problems = settings_->LoadSettings(iniPath_);
  settings_->OnChooseAccountStore = [this](QObject*) { ChooseAccountStore(); };

  // Room and user counts are fixed here, when the state is built; a reload does not resize it.
  const settings::ServerCapacity capacity = settings_->Capacity();
  state_ = std::make_unique<state::ServerState>(capacity.RoomCount, capacity.UserCount);
  state_->RoomContent = settings_->RoomContent;
  state_->Queues = settings_->Queues;

  log_ = std::make_unique<server::MessageLog>(workingDir_);
  for (const QString& p : problems) log_->ViewLine(p);
  if (!capacity.Note.isEmpty()) log_->AddLog(capacity.Note);
  events_ = std::make_unique<server::ServerEvents>();

  // The registry file's path comes from zul-server.ini, so the price store can be made only after
  // the settings are loaded.
  priceStore_ = std::make_unique<settings::PriceStore>(settings_->RegistryPath(workingDir_));
  refused_ = settings_->Refused;
  QStringList priceProblems;
  // A store that cannot be created leaves the prices 0, as with a new store.
  priceStore_->ReadPrices(state_->Prices, &priceProblems);
  ReportRefusedPrices(priceProblems);
  // Refused prices join the refused settings, so RefusedSettings() gives start-up one list to
  // check.
  refused_ += priceProblems;
  ReportPriceWarnings();

  traffic_ = std::make_unique<server::TrafficHistory>();
  if (const qint64 torn = traffic_->Open(workingDir_, *state_))
    log_->AddLog(QStringLiteral("used.txt: cut %1 bytes of a torn last record").arg(torn));
  traffic_->SetGraphStep(1);
  traffic_->Redraw();

  connected_ = std::make_unique<server::ConnectedUserList>();
  accounts::AccountLog accountLog{[this](const QString& l) { log_->ViewLine(l); },
                                  [this](const QByteArray& b) { log_->AppendRaw(b); }};
  const QDir work(workingDir_);
  const server::RefillSettings refill{
      settings_->TicketsPath(workingDir_),
      settings_->BuiltinTicketCode.toLatin1().toStdString(),
      work.absoluteFilePath(settings_->OrderKeyFile)};
  // The stores get their paths and the built-in ticket code here, before any request can be
  // posted. Which store serves accounts is decided later, by ChooseAccountStore().
  accounts_ = std::make_unique<server::AccountStoreThread>(workingDir_, settings_->dbsize,
                                                           accountLog, refill);
  accounts_->SetQueueBound(static_cast<size_t>(settings_->QueuedStoreRequests));
  // Needs the log and the events, which it writes to. A caption or title it emits now has no
  // listener yet, so a view reads them through Caption() and Title().
  ApplyPortSettings();

  // The mode is read once and handed to each part that depends on it, so changing it takes a new
  // core.
  const settings::ServerMode mode = settings_->Mode;
  presence_ = std::make_unique<server::Presence>(*state_, mode, *accounts_);
  billing_ = std::make_unique<server::Billing>(state_->Prices, *priceStore_, mode, *accounts_, *log_);
  rooms_ = std::make_unique<server::Rooms>(*state_, *log_, *events_, *presence_, *billing_);
  friends_ = std::make_unique<server::Friends>(*state_, mode, *accounts_, *log_,
                                               static_cast<size_t>(settings_->FriendRequestsPerAccount));
  departures_ = std::make_unique<server::Departures>(*state_, *log_, *events_, *connected_,
                                                     *rooms_, *presence_, *friends_);
  storeOperations_ = std::make_unique<server::StoreOperations>(*accounts_, billing_.get());
  // The operations on the stores also have to reach users who are online, hence the live state and
  // the coins from billing.
  storeOperations_->TellOnlineUsers(*state_, billing_->Coins());
  passwords_ = std::make_unique<server::PasswordChecks>();
  throttle_ = std::make_unique<server::LoginThrottle>(settings_->Limits, *log_);
  cluster_ = std::make_unique<server::ClusterEvents>(*state_, *accounts_, *log_, *presence_);
  // The cluster events need presence and are built after these three, so they are passed in by
  // setter. They are set in every mode; the cluster itself begins only in ToggleRunning().
  friends_->SetCluster(cluster_.get());
  storeOperations_->SetCluster(cluster_.get());
  departures_->SetCluster(cluster_.get());
  cluster_->Admission().SetBound(static_cast<size_t>(settings_->QueuedClusterEvents));
  services_.reset(new server::Services{mode, *state_, *log_, *events_, *connected_, *accounts_,
                                       *rooms_, *presence_, *departures_, *billing_,
                                       *passwords_, *friends_, *throttle_, *cluster_});
  // Set this late because the traffic history is built before presence, which does the broadcast.
  traffic_->SetBroadcast([this] { presence_->BroadcastServerStatus(); });

  dispatcher_ = std::make_unique<handlers::Dispatcher>(*services_, *traffic_);
  // New connections come back to AcceptConnection(), while their bytes go to the dispatcher.
  listener_ = std::make_unique<net::Listener>(
      *dispatcher_, [this](net::Connection& connection) { AcceptConnection(connection); });
  listener_->SetTurnInterval(settings_->KeepAliveMs);
  // The throttle decides by peer whether a connection is admitted; the limits it uses can be
  // replaced by a reload.
  listener_->SetAdmit([this](const std::string& peer) { return throttle_->Admit(peer); });
  listener_->SetLog([this](const std::string& line) { log_->AddLog(line); });
  connect(listener_.get(), &net::Listener::listening, this,
          [this] { events_->SetPanel(server::StatusPanel::Running, QStringLiteral("Running")); });
  // The panel changes to Running only through the listening signal above, so an attempt to listen
  // that fails never shows it as running.
  events_->SetPanel(server::StatusPanel::Running, QStringLiteral("Stoped"));

  // Chained after the server type, so its check runs first at the first activation.
  upgrade::UpgradeSettings upgradeSettings;
  for (const QString& p : upgradeSettings.Load(iniPath_, workingDir_)) log_->ViewLine(p);
  upgrade_ = std::make_unique<upgrade::UpgradeCheck>(std::move(upgradeSettings));
  upgradeManager_ = std::make_unique<upgrade::UpgradeManager>(activation_, upgrade_.get());
  upgradeActions_ = std::make_unique<upgrade::UpgradeActions>(
      *upgrade_, [this](const QString& line) { log_->AddLog(line); });
  // Refers to the settings held by the check, since the local ones have been moved from.
  const upgrade::UpgradeSettings& u = upgrade_->Settings();
  upgradeState_ = !u.AutoCheck || u.VersionFile.isEmpty() ? QStringLiteral("no check") : QStringLiteral("not checked yet");
  // Makes a slot that stores one fixed text. Each signal below overwrites the last text, so the
  // status shows the latest event of the check.
  const auto upgradeState = [this](const QString& text) { return [this, text] { upgradeState_ = text; }; };
  connect(upgrade_.get(), &upgrade::UpgradeCheck::upgradeAvailable, this, upgradeState(QStringLiteral("a newer version is offered")));
  connect(upgrade_.get(), &upgrade::UpgradeCheck::versionCurrent, this, upgradeState(QStringLiteral("current")));
  connect(upgrade_.get(), &upgrade::UpgradeCheck::networkStopped, this, upgradeState(QStringLiteral("the service says it is stopped")));
  connect(upgrade_.get(), &upgrade::UpgradeCheck::downloadBegun, this, upgradeState(QStringLiteral("downloading")));
  connect(upgrade_.get(), &upgrade::UpgradeCheck::readyToExecute, this, upgradeState(QStringLiteral("downloaded and verified")));
  connect(upgrade_.get(), &upgrade::UpgradeCheck::failed, this,
          [this](const QString& line) { upgradeState_ = QStringLiteral("failed: ") + line; });

  resellers_ = std::make_unique<server::Resellers>(
      *state_, *accounts_, QDir(workingDir_).filePath(QString::fromLatin1(server::Resellers::FileName)));
  for (const QString& p : resellers_->Load()) log_->AddLog(p);

  server::ServerOperations::Hooks hooks;
  // Called for each status request, so the values are those of that moment, not of start-up. The
  // address is filled in only while the server listens.
  hooks.Status = [this](server::ServerStatus& s) {
    s.Listening = Active();
    if (s.Listening) s.Address = ListenText(listenAddress_, ListeningPort());
    s.Connections = listener_->ConnectionCount();
    s.Store = storeState_;
    // The prefix picks out the state before any result: "not checked yet" becomes "checking" while
    // the check is busy, whereas "no check" starts with "no " and stays. Later texts such as
    // "downloading" are shown as they are.
    s.Upgrade = upgrade_->Busy() && upgradeState_.startsWith(QLatin1String("not")) ? QStringLiteral("checking")
                                                                                    : upgradeState_;
  };
  hooks.Reload = [this] { ReloadSettings(); };
  // As SIGTERM: the loop ends and the program stops the server.
  hooks.Stop = [] { QCoreApplication::quit(); };
  operations_ = std::make_unique<server::ServerOperations>(*services_, *traffic_, *storeOperations_, std::move(hooks));
  // A kept batch of tickets is picked up again at start-up; a non-empty result is the problem to
  // log, and start-up goes on.
  if (const QString p = operations_->PendingTickets().Load(
          QDir(workingDir_).filePath(QString::fromLatin1(server::KeptTicketBatch::FileName)));
      !p.isEmpty())
    log_->AddLog(p);
}

// A second call after a success does nothing and returns empty. The server is kept in control_
// only once it listens, so after a failure the call can be made again.
QString ServerCore::OpenControl() {
  if (control_) return {};
  controlCommands_ = std::make_unique<server::ControlCommands>(*operations_, workingDir_, resellers_.get());
  auto control = std::make_unique<server::ControlServer>(
      [this](server::ControlClient& client, const std::string& line) { controlCommands_->Handle(client, line); },
      [this](const QString& line) { log_->AddLog(line); });
  const QString problem = control->Listen(QDir(workingDir_).filePath(QString::fromLatin1(server::ControlServer::FileName)));
  if (!problem.isEmpty()) {
    log_->AddLog(QStringLiteral("No control socket: ") + problem);
    return problem;
  }
  control_ = std::move(control);
  return {};
}

// The control socket goes first, so no command can arrive while the server stops. The listener
// goes next, while the dispatcher, throttle and log its callbacks use are still alive.
ServerCore::~ServerCore() {
  control_.reset();
  Shutdown();
  listener_.reset();
}

// Reads the file at each call, so changed database settings count from the next start. A relative
// SQLite name is taken from the server's directory, not the process's: "users.db" under /srv/zul
// becomes /srv/zul/users.db.
settings::DatabaseSettings ServerCore::DatabaseConfig() const {
  settings::DatabaseSettings s = settings::LoadDatabaseSettings(iniPath_);
  if (s.Kind == settings::DatabaseSettings::Driver::Sqlite && QDir::isRelativePath(s.DatabaseName()))
    s.Name = QDir(workingDir_).filePath(s.DatabaseName());
  return s;
}

// The service mode only selects the table here and leaves it closed until a start; the other modes
// load the record file and count as open at once.
void ServerCore::ChooseAccountStore() {
  auto error = std::make_shared<QString>();
  accounts_->Post(
      [service = settings_->Mode == settings::ServerMode::Service, limit = settings_->dbsize,
       error](server::AccountStores& s) {
        if (service) {
          s.Selected->Select(*s.Table);
        } else {
          s.Selected->Select(*s.File);
          // The limit is set before the load, so that the load already runs under it.
          s.File->Table().SetLimit(limit);
          s.File->ReloadUsers();
          // The load creates a missing file and reads nothing from one it cannot open: tell
          // an empty user database from one that is not there for us.
          QFile file(s.File->Table().FileName());
          if (!file.open(QIODevice::ReadOnly))
            *error = QStringLiteral("Cannot open the user database %1 : %2")
                         .arg(file.fileName(), file.errorString());
        }
        // Comes after the selection, since it works through the store just selected.
        s.Selected->RefreshUserDirectory();
      },
      [this, error, service = settings_->Mode == settings::ServerMode::Service](std::exception_ptr) {
        if (error->isEmpty()) {
          storeState_ = service ? QStringLiteral("account table (closed)") : QStringLiteral("record file user.qdb");
          // The table opens at each start.
          if (!service) SetStoreOpen(true);
          return;
        }
        storeState_ = QStringLiteral("record file user.qdb: ") + *error;
        log_->AddLog(*error);
        emit accountStoreFailed(*error);
      });
}

// Called only after the cluster tables were created and this instance registered without error.
// The hooks carry what the link receives or reports back to the cluster events.
void ServerCore::LinkCluster(const settings::DatabaseSettings& db) {
  log_->AddLog(QStringLiteral("Cluster: instance ") + cluster_->Instance() + QStringLiteral(" on ") + db.Describe());
  server::ClusterLink::Hooks hooks;
  hooks.Event = [this](const QByteArray& payload) { cluster_->Received(payload); };
  hooks.Sessions = [this](std::vector<accounts::cluster::SessionRow> rows, bool recovered) {
    cluster_->SessionsRead(std::move(rows), recovered);
  };
  hooks.Log = [this](const QString& line) { log_->AddLog(line); };
  hooks.Freed = [this](const std::vector<std::string>& ids) { cluster_->Freed(ids); };
  hooks.Sent = [this](uint64_t total) { cluster_->Admission().Sent(total); };
  hooks.Reclaim = [this](uint64_t pause) { cluster_->Reclaim(pause); };
  cluster_->Connect(std::make_unique<server::ClusterLink>(db, cluster_->Instance(), std::move(hooks)));
}

// Opening is signalled each time, even if the store was open already; closing is silent.
void ServerCore::SetStoreOpen(bool open) {
  storeOpen_ = open;
  if (open) emit accountStoreOpened();
}

// Outside the service mode the table comes on top of the record file, so the state reads for
// example "record file user.qdb, account table open". The error text is appended only on failure.
void ServerCore::AccountTableOpened(bool ok, const QString& error) {
  const QString file = settings_->Mode == settings::ServerMode::Service ? QString() : QStringLiteral("record file user.qdb, ");
  storeState_ = file + (ok ? QStringLiteral("account table open") : QStringLiteral("account table failed: ") + error);
  SetStoreOpen(ok);
  if (ok) return;
  const QString line = QStringLiteral("Fail to open DB: ") + error;
  log_->AddLog(line);
  emit accountStoreFailed(line);
}

void ServerCore::SetStartCaption(const QString& caption) {
  emit startCaptionChanged(caption);
}

// One switch for both directions, decided by whether the listener is listening. A start opens the
// listener first and the account table afterwards on the store thread, so clients may connect
// before the table is open.
void ServerCore::ToggleRunning() {
  if (!Active()) {
    log_->ViewLine(
        QStringLiteral("Max Rooms : 250, Max Concurrent : 10000, Unlimited User Registration..."));
    SetStartCaption(QStringLiteral("Stop"));
    if (!listener_->Open(port_, listenAddress_)) {
      const QString line =
          QStringLiteral("Cannot listen on port %1 : %2").arg(port_).arg(listener_->errorString());
      log_->AddLog(line);
      emit listenFailed(line);
    }
    if (settings_->Mode == settings::ServerMode::Package) {
      // Only the prices in memory become 0; the price store keeps its own. ReloadSettings() leaves
      // them at 0 while this mode runs.
      state_->Prices.fill(0);
    } else {
      // A code everybody may know of credits coins to anyone who types it.
      if (!settings_->BuiltinTicketCode.isEmpty())
        log_->AddLog(QStringLiteral("Warning: [Tickets] BuiltinCode is set: one ticket code is "
                                    "accepted every time for 10 coins; set it empty to turn it off"));
      // Opened on the store thread: a database host that does not answer holds up only
      // the commands that need it.
      auto error = std::make_shared<QString>();
      auto imported = std::make_shared<QString>();
      // Read again at each start and captured by value, so the store thread works on its own copy.
      const settings::DatabaseSettings config = DatabaseConfig();
      const settings::ClusterSettings cluster = settings::LoadClusterSettings(iniPath_);
      // Known before the first login's store step, which claims its session under it.
      if (cluster.Runs(settings_->Mode, config)) cluster_->Begin(cluster.InstanceName(ListeningPort()));
      accounts_->Post(
          [config, error, imported, instance = cluster_->Instance(),
           address = QSysInfo::machineHostName() + u':' + QString::number(ListeningPort())](
              server::AccountStores& s) {
            // A chain in which the first failure ends the work and leaves its reason in the shared
            // string. The instance name is empty when no cluster runs, and the cluster tables are
            // then left alone.
            if (!s.Table->OpenTable(config)) *error = s.Table->LastOpenError();
            // The order table opens with the account table, in the same database.
            else if (!s.Orders->Open()) *error = s.Orders->LastError();
            else if (!instance.isEmpty()) {
              // A failure here counts as a failure to open the account table, so the cluster is
              // not linked on half-made tables.
              try {
                accounts::cluster::CreateTables(s.Table->Database());
                accounts::cluster::RegisterInstance(s.Table->Database(), instance, address);
                // Gives a result only when an import took place, so later starts log nothing about
                // it.
                if (const auto n = accounts::cluster::CreateTicketTable(s.Table->Database(), s.Tickets->Tickets(),
                                                                        s.Tickets->Used()))
                  *imported = QStringLiteral("Cluster: the ticket files %1 and %2 imported into ZUL_TICKETS once:"
                                             " %3 tickets, %4 used")
                                  .arg(s.Tickets->TicketPath(), s.Tickets->UsedPath())
                                  .arg(n->Tickets)
                                  .arg(n->Used);
              } catch (const std::exception& e) {
                *error = QString::fromLocal8Bit(e.what());
              }
            }
          },
          [this, error, imported, config](std::exception_ptr) {
            if (!imported->isEmpty()) log_->AddLog(*imported);
            // Asked when the store work is done, not when it was posted. The link is made before
            // the opened signal goes out.
            if (error->isEmpty() && cluster_->Active()) LinkCluster(config);
            AccountTableOpened(error->isEmpty(), *error);
          });
    }
    return;
  }
  events_->SetPanel(server::StatusPanel::Running, QStringLiteral("Stoped"));
  SetStartCaption(QStringLiteral("Start"));
  // Closing ends the connections, whose departures and coin writes are posted to the store thread;
  // the steps below rely on being queued after them.
  listener_->Close();
  // Behind the departures just posted; the instance's own rows go with it.
  cluster_->End();
  // Their clients are gone: what they asked and nobody was told of need not hold up the stop.
  if (const size_t dropped = accounts_->DropUnanswered())
    log_->AddLog(QStringLiteral("Stop : %1 store requests of clients gone dropped").arg(dropped));
  // Behind the coin writes of the connections just ended.
  if (settings_->Mode != settings::ServerMode::Package)
    storeState_ = settings_->Mode == settings::ServerMode::Service ? QStringLiteral("account table (closed)")
                                                                  : QStringLiteral("record file user.qdb");
  // Marked closed at once, while the close itself waits its turn in the queue. The orders close
  // before the table because they share its database. The other modes keep their store open across
  // a stop.
  if (settings_->Mode == settings::ServerMode::Service) {
    storeOpen_ = false;
    accounts_->Post([](server::AccountStores& s) {
      s.Orders->Close();
      s.Table->CloseTable();
    });
  }
}

// May be called again after a stop, as the destructor does: with no listening and no connections
// left it does nothing. ToggleRunning() is used only while listening, since otherwise it would
// start the server; leftover connections are closed directly.
void ServerCore::Shutdown() {
  if (listener_ && (Active() || listener_->ConnectionCount() > 0)) {
    if (Active())
      ToggleRunning();
    else
      listener_->Close();
  }
}

// Gives the connection the prices in force as it is accepted, then lets the throttle take note of
// it.
void ServerCore::AcceptConnection(net::Connection& connection) {
  connection.PriceCopy = state_->Prices;
  throttle_->Opened(connection);
}

}  // namespace zul::app
