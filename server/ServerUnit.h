#pragma once
// The main form's core: builds the server state at creation, starts and stops the
// listener, wires each new connection, and chooses the account store at first activation.
// The window (server/ui) is a view over it; headless mode runs it alone. UI thread only.
#include <QObject>
#include <QString>
#include <array>
#include <memory>

#include "accounts/BDEUsersUnit.h"
#include "accounts/UserManager.h"
#include "distribution/DSVideoAutoSet.h"
#include "distribution/VCType.h"
#include "server/ConnectedUserList.h"
#include "server/LoginServer.h"
#include "server/MessageLog.h"
#include "server/ServerContext.h"
#include "server/ServerState.h"
#include "server/TrafficHistory.h"

namespace zul {

class TMyReadThread;
class TServerOperations;

class TDazuvAvadodeForm : public QObject, public TServerContext {
  Q_OBJECT
 public:
  // FormCreate, then the other components in their order (the user database console reads
  // port.txt). `iniPath` empty: zul-server.ini in the working directory.
  explicit TDazuvAvadodeForm(const QString& workingDir, const QString& iniPath = {},
                             QObject* parent = nullptr);
  ~TDazuvAvadodeForm() override;

  // The window calls Activate() on it at every activation; headless once after start-up.
  TActivationOwner& ActivationOwner() { return activation_; }

  void Start1Click();
  bool Active() const { return LoginServer->isListening(); }
  // Stop if running (also on SIGTERM and when the window closes).
  void Shutdown();
  quint16 Port() const { return port_; }
  void SetPort(quint16 port) { port_ = port; }
  // The port actually listened on (differs from Port() only when it is 0, in tests).
  quint16 ListeningPort() const { return LoginServer->serverPort(); }

  std::unique_ptr<TMyReadThread> LoginServerGetThread(int fd, std::string peer);
  void LoginServerListen();
  void VCServerType1LoadAspDatabase();

  // TServerContext
  TServerState& State() override { return *state_; }
  VC_TYPE ProductType() const override { return ServerType->product_type; }
  void AddLog(const std::string& text) override;
  void ViewLine(const std::string& text) override;
  void TrafficUpdated() override;
  TConnectedUserList& ConnectedUsers() override { return *Connected; }
  TServerOperations& Operations() override { return *Ops; }
  TUserAccountForm& AccountStore() override { return *Accounts; }
  void SetPanel(int i, const QString& text) override;

  QString WorkingDir() const { return workingDir_; }
  QString StartCaption() const { return startCaption_; }
  QString Caption() const { return caption_; }
  QString Title() const { return title_; }
  QString Panel(int i) const { return panels_[static_cast<size_t>(i)]; }

  TActivationOwner activation_;
  std::unique_ptr<TVCServerType> ServerType;
  std::unique_ptr<TDSVideoAutoSet> PriceStore;
  std::unique_ptr<TServerState> state_;
  std::unique_ptr<TMessageLog> Log;
  std::unique_ptr<TrafficHistory> Traffic;
  std::unique_ptr<TConnectedUserList> Connected;
  std::unique_ptr<TUserAccountForm> Accounts;
  std::unique_ptr<TTerminalForm> Terminal;
  std::unique_ptr<TServerOperations> Ops;
  std::unique_ptr<TLoginServer> LoginServer;

 signals:
  void startCaptionChanged(const QString& caption);
  void captionChanged(const QString& caption);
  void titleChanged(const QString& title);
  void panelChanged(int panel, const QString& text);
  void connectionsChanged();
  void roomRowAdded(int roomNo);
  void roomRowRemoved(int roomNo);
  void roomsChanged();

 private:
  void FormCreate(const QString& iniPath);
  void ApplyPortSettings();
  DatabaseSettings DatabaseConfig() const;

  QString workingDir_;
  QString iniPath_;
  quint16 port_ = 25002;
  QString startCaption_ = QStringLiteral("Start");
  QString caption_;
  QString title_;
  std::array<QString, 7> panels_;
};

}  // namespace zul
