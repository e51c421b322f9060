#pragma once
// The composition root: builds the server at creation (settings, state, stores, logs,
// operations), starts and stops the listener, wires each new connection to the command
// handlers, and chooses the account store at first activation. The window is a view over
// it; headless mode runs it alone. Main thread only.
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "handlers/Dispatcher.h"
#include "net/Listener.h"
#include "server/AccountStoreThread.h"
#include "server/ClusterEvents.h"
#include "server/Billing.h"
#include "server/ConnectedUserList.h"
#include "server/Departures.h"
#include "server/Friends.h"
#include "server/LoginThrottle.h"
#include "server/MessageLog.h"
#include "server/PasswordChecks.h"
#include "server/Presence.h"
#include "server/Resellers.h"
#include "server/Rooms.h"
#include "server/ServerEvents.h"
#include "server/ControlCommands.h"
#include "server/ControlServer.h"
#include "server/ServerOperations.h"
#include "server/Services.h"
#include "server/StoreOperations.h"
#include "server/TrafficHistory.h"
#include "settings/DatabaseSettings.h"
#include "settings/PriceStore.h"
#include "settings/ServerSettings.h"
#include "state/ServerState.h"
#include "upgrade/UpgradeActions.h"
#include "upgrade/UpgradeCheck.h"
#include "upgrade/UpgradeManager.h"

namespace zul::net {
class Connection;
}

namespace zul::app {

class ServerCore : public QObject {
  Q_OBJECT
 public:
  // Builds everything; `iniPath` empty: zul-server.ini in the working directory.
  explicit ServerCore(const QString& workingDir, const QString& iniPath = {},
                      QObject* parent = nullptr);
  ~ServerCore() override;

  // The window calls Activate() on it when first shown and at every activation; headless
  // once after start-up.
  settings::ActivationHooks& Activation() { return activation_; }

  // Start when stopped, stop when running (the operator's Start / Stop).
  void ToggleRunning();
  bool Active() const { return listener_->isListening(); }
  // Stop if running (also on SIGTERM and when the window closes).
  void Shutdown();
  quint16 Port() const { return port_; }
  void SetPort(quint16 port) { port_ = port; }
  // The operator's port, over port.txt's: also shown in the status bar.
  void OverridePort(quint16 port);
  // Every interface unless set.
  void SetListenAddress(const QHostAddress& address) { listenAddress_ = address; }
  const QHostAddress& ListenAddress() const { return listenAddress_; }
  // Why port.txt was not applied in full (naming the file and the line); empty when it was.
  const QString& PortFileProblem() const { return portFileProblem_; }
  // The port actually listened on (differs from Port() only when it is 0, in tests).
  quint16 ListeningPort() const { return listener_->serverPort(); }

  // A new client's connection, before its first turn.
  void AcceptConnection(net::Connection& connection);
  // The SQL store in service mode, the file store otherwise; the file store until then.
  void ChooseAccountStore();
  // Where an open of the account table ends up, however it was made: a failure is logged
  // and reported through accountStoreFailed.
  void AccountTableOpened(bool ok, const QString& error);
  // On standard error and in the log, so neither a headless nor a windowed operator misses them.
  void ReportRefusedPrices(const QStringList& lines);
  // The price store's lines that are neither a price, a section nor a remark; how many.
  qsizetype ReportPriceWarnings();

  // SIGHUP: reads zul-server.ini, the price store and resellers.txt again and applies what can
  // change while serving (the turn interval and [Limits], unless a value is refused; the price
  // store's file and prices, the tickets folder, the resellers); the server type, capacities,
  // port and listen address need a restart. Logs one line.
  void ReloadSettings();

  // What every connection's bytes mean (the listener's host).
  handlers::Dispatcher& Dispatcher() { return *dispatcher_; }

  settings::ServerMode Mode() const { return settings_->Mode; }
  // The account store chosen is open (the table since the last start in the service mode).
  bool StoreOpen() const { return storeOpen_; }
  const settings::ServerSettings::ListenAt& MetricsListen() const { return settings_->MetricsListen; }
  // [Network] KeepAliveMs; the default when the configured value was refused.
  int KeepAliveMs() const { return settings_->KeepAliveMs; }
  // The settings start-up must not go past (zul-server.ini and registry.ini prices); the view
  // and standard error have them already.
  const QStringList& RefusedSettings() const { return refused_; }
  state::ServerState& State() { return *state_; }
  server::MessageLog& MessageLog() { return *log_; }
  server::TrafficHistory& Traffic() { return *traffic_; }
  server::ConnectedUserList& Connected() { return *connected_; }
  server::ServerEvents& Events() { return *events_; }
  server::Services& Services() { return *services_; }
  server::LoginThrottle& Throttle() { return *throttle_; }
  net::Listener& Listener() { return *listener_; }
  // The account stores, on their own thread.
  server::AccountStoreThread& Accounts() { return *accounts_; }
  server::ClusterEvents& Cluster() { return *cluster_; }
  // The operator's typed operations on the stores (windows and control socket).
  server::StoreOperations& StoreOperations() { return *storeOperations_; }
  // Every operation the operator has, on the running server.
  server::ServerOperations& Operations() { return *operations_; }
  // Serves control.sock in the working directory from now on; the reason it cannot (also
  // logged), empty when it listens. The socket file goes with the core.
  QString OpenControl();
  settings::PriceStore& Prices() { return *priceStore_; }
  // The version check and download, and what the window does with them.
  upgrade::UpgradeCheck& Upgrade() { return *upgrade_; }
  upgrade::UpgradeActions& UpgradeFlow() { return *upgradeActions_; }

  QString WorkingDirectory() const { return workingDir_; }
  QString Caption() const { return caption_; }
  QString Title() const { return title_; }

 signals:
  // Start could not listen; the line is logged already.
  void listenFailed(const QString& line);
  // The account store cannot be opened or used; the line is logged already.
  void accountStoreFailed(const QString& line);
  // The account store is open, after a start or at the first activation.
  void accountStoreOpened();
  void startCaptionChanged(const QString& caption);
  void captionChanged(const QString& caption);
  void titleChanged(const QString& title);

 private:
  // Every [Limits] key of a reload, where each is used.
  void ApplyLimits(const settings::ServerSettings& fresh);
  void ApplyPortSettings();
  void SetStartCaption(const QString& caption);
  void SetStoreOpen(bool open);
  settings::DatabaseSettings DatabaseConfig() const;
  // Cluster mode: the link to the other instances, once the tables are there.
  void LinkCluster(const settings::DatabaseSettings& db);

  QString workingDir_;
  QString iniPath_;
  quint16 port_ = DefaultListenPort;
  QHostAddress listenAddress_ = QHostAddress::Any;
  QString portFileProblem_;
  bool storeOpen_ = false;
  QString caption_;
  QString title_;
  QStringList refused_;
  QString storeState_ = QStringLiteral("not chosen yet");
  QString upgradeState_;

  settings::ActivationHooks activation_;
  std::unique_ptr<settings::ServerSettings> settings_;
  std::unique_ptr<settings::PriceStore> priceStore_;
  std::unique_ptr<state::ServerState> state_;
  std::unique_ptr<server::MessageLog> log_;
  std::unique_ptr<server::ServerEvents> events_;
  std::unique_ptr<server::TrafficHistory> traffic_;
  std::unique_ptr<server::ConnectedUserList> connected_;
  std::unique_ptr<server::AccountStoreThread> accounts_;
  std::unique_ptr<server::ClusterEvents> cluster_;
  std::unique_ptr<server::Presence> presence_;
  std::unique_ptr<server::Rooms> rooms_;
  std::unique_ptr<server::Friends> friends_;
  std::unique_ptr<server::Departures> departures_;
  std::unique_ptr<server::Billing> billing_;
  std::unique_ptr<server::StoreOperations> storeOperations_;
  std::unique_ptr<server::ServerOperations> operations_;
  std::unique_ptr<server::Resellers> resellers_;
  std::unique_ptr<server::ControlCommands> controlCommands_;
  std::unique_ptr<server::ControlServer> control_;
  std::unique_ptr<server::PasswordChecks> passwords_;
  std::unique_ptr<server::LoginThrottle> throttle_;
  std::unique_ptr<server::Services> services_;
  std::unique_ptr<handlers::Dispatcher> dispatcher_;
  std::unique_ptr<net::Listener> listener_;
  std::unique_ptr<upgrade::UpgradeCheck> upgrade_;
  std::unique_ptr<upgrade::UpgradeManager> upgradeManager_;
  std::unique_ptr<upgrade::UpgradeActions> upgradeActions_;
};

}  // namespace zul::app
