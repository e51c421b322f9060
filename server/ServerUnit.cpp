/*
 * Builds the server's parts, starts and stops the listener, and fits out each accepted connection.
 * FormCreate does the building inside the constructor, in an order that matters because later
 * parts use earlier ones. Start1Click is a toggle that goes by whether the listener is listening,
 * and Shutdown uses it to stop. Captions and panels are stored before their signal is emitted, so
 * a slot that reads them back sees the new text.
 */
#include "server/ServerUnit.h"

#include <QDir>

#include "engine/ReadWriteThreads.h"
#include "engine/Tick.h"
#include "server/ServerOperations.h"

namespace zul {

TDazuvAvadodeForm::TDazuvAvadodeForm(const QString& workingDir, const QString& iniPath,
                                     QObject* parent)
    : QObject(parent),
      activation_([this](const QString& c) {
        caption_ = c;
        emit captionChanged(c);
      }),
      workingDir_(QDir(workingDir).absolutePath()) {
  FormCreate(iniPath);
}

TDazuvAvadodeForm::~TDazuvAvadodeForm() {
  Shutdown();
  // The captions and panels are declared after the listener, so they would be destroyed before it.
  // Resetting it here keeps them alive while it goes down.
  LoginServer.reset();
}

void TDazuvAvadodeForm::FormCreate(const QString& iniPath) {
  iniPath_ = iniPath.isEmpty() ? QDir(workingDir_).filePath("zul-server.ini") : iniPath;
  ServerType = std::make_unique<TVCServerType>(&activation_);
  const QStringList problems = ServerType->LoadSettings(iniPath_);
  ServerType->OnLoadAspDatabase = [this](QObject*) { VCServerType1LoadAspDatabase(); };

  // Asked only after LoadSettings, and before the state, whose room and user tables are made to
  // this size.
  const TServerCapacity capacity = ServerType->Capacity();
  state_ = std::make_unique<TServerState>(capacity.RoomCount, capacity.UserCount);

  Log = std::make_unique<TMessageLog>(workingDir_);
  // The log did not exist while the settings were read, so their problems and the capacity note
  // wait until here.
  for (const QString& p : problems) Log->ViewLine(p);
  if (!capacity.Note.isEmpty()) Log->AddLog(capacity.Note);

  port_ = 25002;
  PriceStore = std::make_unique<TDSVideoAutoSet>(QDir(workingDir_).absoluteFilePath(ServerType->RegistryFile));
  // An exception while reading the prices does not stop the start-up.
  try {
    PriceStore->ReadPrices(state_->Prices);
  } catch (...) {
  }

  Traffic = std::make_unique<TrafficHistory>();
  Traffic->Open(workingDir_, *state_);
  Traffic->SetGraphStep(1);
  Traffic->Redraw();

  Connected = std::make_unique<TConnectedUserList>();
  ConsoleLog consoleLog{[this](const QString& l) { Log->ViewLine(l); },
                        [this](const QByteArray& b) { Log->AppendRaw(b); }};
  Accounts = std::make_unique<TUserAccountForm>(consoleLog);
  Terminal = std::make_unique<TTerminalForm>(workingDir_, ServerType->dbsize, consoleLog);
  Accounts->SetConsole(Terminal.get());
  // Needs Terminal, which holds the port settings, and replaces the default port set above.
  ApplyPortSettings();

  // Made before the broadcast callback below, which goes through Ops.
  Ops = std::make_unique<TServerOperations>(*this);
  Traffic->SetBroadcast([this] { Ops->BroadcastServerStatus(); });

  // Comes after Ops, the state and the server type, because the callback for a new connection uses
  // all three.
  LoginServer = std::make_unique<TLoginServer>(
      [this](int fd, std::string peer) { return LoginServerGetThread(fd, std::move(peer)); });
  connect(LoginServer.get(), &TLoginServer::listening, this,
          &TDazuvAvadodeForm::LoginServerListen);
  SetPanel(1, QStringLiteral("Stoped"));
}

// Each setting is optional, and an absent one leaves the current value alone. The port panel falls
// back to the number itself, for example "25002".
void TDazuvAvadodeForm::ApplyPortSettings() {
  const PortSettings& p = Terminal->Port();
  if (p.Port) port_ = static_cast<quint16>(*p.Port);
  if (p.Caption) {
    caption_ = *p.Caption;
    emit captionChanged(caption_);
  }
  if (p.Title) {
    title_ = *p.Title;
    emit titleChanged(title_);
  }
  SetPanel(0, p.StatusPanel ? *p.StatusPanel : QString::number(port_));
}

void TDazuvAvadodeForm::SetPanel(int i, const QString& text) {
  if (i < 0 || i >= static_cast<int>(panels_.size())) return;
  panels_[static_cast<size_t>(i)] = text;
  emit panelChanged(i, text);
}

DatabaseSettings TDazuvAvadodeForm::DatabaseConfig() const {
  DatabaseSettings s = LoadDatabaseSettings(iniPath_);
  // A relative SQLite file is looked for in the server's working directory, not in whatever
  // directory the process was started from.
  if (s.Kind == DatabaseSettings::Driver::Sqlite && QDir::isRelativePath(s.DatabaseName()))
    s.Name = QDir(workingDir_).filePath(s.DatabaseName());
  return s;
}

void TDazuvAvadodeForm::VCServerType1LoadAspDatabase() {
  if (ServerType->product_type == ZUL_SERVICE) {
    Accounts->SetUseDatabase(true);
  } else {
    Accounts->SetUseDatabase(false);
    // The limit is set before the reload, so that the users are read with it in force.
    Terminal->ARXDBTable1().SetLimit(ServerType->dbsize);
    Terminal->ReloadUsers();
  }
  Accounts->RefreshUserDirectory();
}

void TDazuvAvadodeForm::Start1Click() {
  if (!Active()) {
    Log->ViewLine(QStringLiteral("Max Rooms : 250, Max Concurrent : 10000, Unlimited User Registration..."));
    startCaption_ = QStringLiteral("Stop");
    emit startCaptionChanged(startCaption_);
    if (!LoginServer->Open(port_))
      Log->AddLog(QStringLiteral("Cannot listen on port %1 : %2")
                      .arg(port_)
                      .arg(LoginServer->errorString()));
    // Package mode charges nothing, so the prices read at start-up are zeroed. The other branch
    // opens the account table; a failure there is logged and leaves the listener as it is.
    if (ServerType->product_type == ZUL_PACKAGE) {
      state_->Prices.fill(0);
    } else {
      try {
        if (!Accounts->OpenTable(DatabaseConfig()))
          Log->AddLog(QStringLiteral("Fail to open DB: ") + Accounts->LastOpenError());
      } catch (...) {
      }
    }
    return;
  }
  SetPanel(1, QStringLiteral("Stoped"));
  startCaption_ = QStringLiteral("Start");
  emit startCaptionChanged(startCaption_);
  LoginServer->Close();
  if (ServerType->product_type == ZUL_SERVICE) {
    try {
      Accounts->CloseTable();
    } catch (...) {
    }
  }
}

void TDazuvAvadodeForm::Shutdown() {
  // When the listener is down but connections remain, only Close() will do: Start1Click would take
  // the server for stopped and start it again.
  if (LoginServer && (Active() || LoginServer->ConnectionCount() > 0)) {
    if (Active())
      Start1Click();
    else
      LoginServer->Close();
  }
}

void TDazuvAvadodeForm::LoginServerListen() { SetPanel(1, QStringLiteral("Running")); }

std::unique_ptr<TMyReadThread> TDazuvAvadodeForm::LoginServerGetThread(int fd, std::string peer) {
  auto thread = std::make_unique<TMyReadThread>(fd, std::move(peer), *this);
  // The hooks and prices are set before the connection is handed back, so the listener never
  // receives one without them.
  Ops->BindHooks(thread->Hooks, ServerType->product_type);
  thread->PriceCopy = state_->Prices;
  return thread;
}

void TDazuvAvadodeForm::AddLog(const std::string& text) {
  // Latin-1 turns each byte into one character, and the explicit length keeps zero bytes inside
  // the text.
  Log->AddLog(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void TDazuvAvadodeForm::ViewLine(const std::string& text) {
  Log->ViewLine(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void TDazuvAvadodeForm::TrafficUpdated() {
  emit connectionsChanged();
  Traffic->SampleTraffic(TickNow(), *state_);
}

}  // namespace zul
