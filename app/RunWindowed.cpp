// The console: the main window over the server core, and the account windows.
#include <QApplication>
#include <QDir>
#include <QSystemTrayIcon>

#include "app/CommandLine.h"
#include "app/GuardedApplication.h"
#include "app/ServerCore.h"
#include "app/StopSignals.h"
#include "console/AccountTableWindow.h"
#include "console/FileAccountsWindow.h"
#include "console/DnsRegisterWindow.h"
#include "console/GlobalAddressWindow.h"
#include "console/InfoWindow.h"
#include "console/MainWindow.h"
#include "console/SystemMessageWindow.h"
#include "console/UpgradeProgressWindow.h"
#include "server/Presence.h"
#include "console/OrderWindow.h"
#include "console/PriceWindow.h"
#include "console/TicketWindow.h"

int RunWindowed(int argc, char** argv, const zul::app::LaunchOptions& options) {
  using zul::app::ServerCore;
  using zul::console::MainWindow;
  using zul::server::ServerEvents;

  GuardedApplication<QApplication> app(argc, argv);
  ServerCore* running = nullptr;
  InstallStopSignals(app, [&running] {
    if (running) running->ReloadSettings();
  });
  ServerCore core(QDir::currentPath(), options.ConfigFile);
  if (options.Port) core.OverridePort(*options.Port);
  core.SetListenAddress(options.Listen);
  running = &core;
  app.OnFailure = [&core](const QString& line) { core.MessageLog().AddLog(line); };
  MainWindow window(core.State(), core.MessageLog(), core.Traffic(), core.Connected(), core.Mode());
  // Side windows, in their creation order; closing one only hides it. They reach the stores
  // only through the store thread.
  zul::console::AccountTableWindow accountWindow(core.Accounts());
  zul::console::FileAccountsWindow fileAccountsWindow(core.Accounts());
  zul::console::SystemMessageWindow messageWindow(
      [&core](const std::string& text) { core.Services().Presence.SendSystemMessage(text); });
  zul::console::DnsRegisterWindow dnsWindow;
  zul::console::GlobalAddressWindow globalAddressWindow;
  zul::console::InfoWindow infoWindow;
  zul::console::UpgradeProgressWindow progressWindow;
  zul::console::PriceWindow priceWindow(core.Services().Billing, core.State().Prices, core.Accounts());
  zul::console::OrderWindow orderWindow(core.Accounts(), QDir(QDir::currentPath()).filePath("ARX.txt"));
  zul::console::TicketWindow ticketWindow(core.Accounts());

  ServerEvents& events = core.Events();
  QObject::connect(&core, &ServerCore::startCaptionChanged, &window, &MainWindow::setStartCaption);
  QObject::connect(&core, &ServerCore::captionChanged, &window, &QWidget::setWindowTitle);
  QObject::connect(&core, &ServerCore::titleChanged, &app, &QApplication::setApplicationDisplayName);
  QObject::connect(&events, &ServerEvents::panelChanged, &window, &MainWindow::setPanel);
  QObject::connect(&events, &ServerEvents::roomRowAdded, &window, &MainWindow::addRoomRow);
  QObject::connect(&events, &ServerEvents::roomRowRemoved, &window, &MainWindow::removeRoomRow);
  QObject::connect(&events, &ServerEvents::roomsChanged, &window, &MainWindow::refreshRooms);
  QObject::connect(&events, &ServerEvents::connectionsChanged, &window,
                   &MainWindow::refreshConnections);
  QObject::connect(&window, &MainWindow::startStopRequested, &core, &ServerCore::ToggleRunning);
  QObject::connect(&window, &MainWindow::exitRequested, &window, &QWidget::close);
  QObject::connect(&window, &MainWindow::activated, &core, [&core] { core.Activation().Activate(); });
  QObject::connect(&window, &MainWindow::userAccountsRequested, &core, [&] {
    QWidget& w = core.Mode() == zul::settings::ServerMode::Service
                     ? static_cast<QWidget&>(accountWindow)
                     : static_cast<QWidget&>(fileAccountsWindow);
    w.show();
    w.raise();
  });
  QObject::connect(&window, &MainWindow::sendMessageToAllRequested, &messageWindow,
                   [&] { messageWindow.Open(core.Active()); });
  QObject::connect(&window, &MainWindow::dnsSettingRequested, &dnsWindow, &QDialog::exec);

  using zul::upgrade::UpgradeActions;
  using zul::upgrade::UpgradeCheck;
  using zul::console::UpgradeProgressWindow;
  UpgradeCheck& upgrade = core.Upgrade();
  QObject::connect(&upgrade, &UpgradeCheck::downloadBegun, &progressWindow, &UpgradeProgressWindow::begin);
  QObject::connect(&upgrade, &UpgradeCheck::progress, &progressWindow,
                   [&](const QString& text, qint64 received) { progressWindow.setProgress(text, received); });
  QObject::connect(&upgrade, &UpgradeCheck::stageChanged, &progressWindow, &UpgradeProgressWindow::setStage);
  QObject::connect(&upgrade, &UpgradeCheck::downloadClosed, &progressWindow, &UpgradeProgressWindow::finish);
  QObject::connect(&core.UpgradeFlow(), &UpgradeActions::busyChanged, &window,
                   [&window](bool busy) { window.setEnabled(!busy); });
  // The setup program runs: the server ends, whatever side windows are open.
  QObject::connect(&core.UpgradeFlow(), &UpgradeActions::quitRequested, &window, &QWidget::close);
  QObject::connect(&core.UpgradeFlow(), &UpgradeActions::quitRequested, &app, &QCoreApplication::quit);


  // What port.txt set while the core was being built.
  if (!core.Caption().isEmpty()) window.setWindowTitle(core.Caption());
  if (!core.Title().isEmpty()) QApplication::setApplicationDisplayName(core.Title());
  for (int i = 0; i < ServerEvents::PanelCount; ++i)
    if (!events.Panel(i).isEmpty()) window.setPanel(i, events.Panel(i));

  QSystemTrayIcon tray(QApplication::windowIcon());
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray.show();

  window.show();
  const int rc = app.exec();
  running = nullptr;
  tray.hide();
  core.Shutdown();
  return rc;
}
