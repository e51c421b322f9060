/*
 * Joins a server core to its desktop windows by signals and slots. The constructor builds the
 * windows on the core's state and stores, connects them, then copies in the texts that were set
 * before anything was connected. From then on core events update the main window, the tray and the
 * progress window, and menu commands go back to the core or open a side window. The lambdas hold
 * the core by reference, so it must outlive this object.
 */
#include "app/WindowedConsole.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>

#include "app/ServerCore.h"

namespace zul::app {

using console::MainWindow;
using server::ServerEvents;

WindowedConsole::WindowedConsole(ServerCore& core, QObject* parent)
    : QObject(parent),
      OpenUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      Window(core.State(), core.MessageLog(), core.Traffic(), core.Connected(), core.Mode()),
      AccountTable(core.StoreOperations()),
      FileAccounts(core.StoreOperations()),
      SystemMessage([&core](const std::string& text, server::ServerOperations::Reach reach) {
        // Operations() is looked up for each message sent, not once when the window is made.
        core.Operations().SendSystemBytes(text, reach);
      }),
      Prices(core.StoreOperations(), core.State().Prices),
      Orders(core.StoreOperations(), QDir(core.WorkingDirectory()).filePath(QStringLiteral("ARX.txt"))),
      Tickets(core.StoreOperations()) {
  // Qt ends the program when the last window that has this attribute closes. With it cleared here,
  // only the main window counts, even if a side window is still open.
  for (QWidget* side : std::initializer_list<QWidget*>{&AccountTable, &FileAccounts, &SystemMessage,
                                                       &DnsRegister, &GlobalAddress, &Info, &Progress,
                                                       &Prices, &Orders, &Tickets})
    side->setAttribute(Qt::WA_QuitOnClose, false);
  Connect(core);

  // What port.txt set while the core was being built.
  ServerEvents& events = core.Events();
  // The signals sent during the core's construction had no receiver, so the values are read once
  // here. An empty one is skipped and leaves the window's own text in place.
  if (!core.Caption().isEmpty()) Window.setWindowTitle(core.Caption());
  if (!core.Title().isEmpty()) Tray.setToolTip(core.Title());
  for (int i = 0; i < ServerEvents::PanelCount; ++i)
    if (const QString text = events.Panel(server::StatusPanel(i)); !text.isEmpty()) Window.setPanel(i, text);
}

// Blocks input to the other windows but returns at once, unlike exec(), so the caller does not
// wait for the window to close. The modality is set before show() because Qt does not apply a
// change to a window already visible.
void WindowedConsole::ShowModal(QWidget& w) {
  w.setWindowModality(Qt::ApplicationModal);
  w.show();
  w.raise();
}

void WindowedConsole::Connect(ServerCore& core) {
  ServerEvents& events = core.Events();
  connect(&core, &ServerCore::startCaptionChanged, &Window, &MainWindow::setStartCaption);
  connect(&core, &ServerCore::captionChanged, &Window, &QWidget::setWindowTitle);
  connect(&core, &ServerCore::titleChanged, &Tray, &QSystemTrayIcon::setToolTip);
  connect(&events, &ServerEvents::panelChanged, &Window, &MainWindow::setPanel);
  connect(&events, &ServerEvents::roomRowAdded, &Window, &MainWindow::addRoomRow);
  connect(&events, &ServerEvents::roomRowRemoved, &Window, &MainWindow::removeRoomRow);
  connect(&events, &ServerEvents::roomsChanged, &Window, &MainWindow::refreshRooms);
  connect(&events, &ServerEvents::connectionsChanged, &Window, &MainWindow::refreshConnections);

  connect(&Window, &MainWindow::startStopRequested, &core, &ServerCore::ToggleRunning);
  // Takes the same path as closing the window by hand, so both ways of leaving run the same close
  // handling.
  connect(&Window, &MainWindow::exitRequested, &Window, &QWidget::close);
  // The first-activation work (the store chosen, the version check) runs once the window is
  // shown, at the latest: a display without a window manager never activates it.
  connect(&Window, &MainWindow::firstShown, &core, [&core] { core.Activation().Activate(); });
  // Together with the connection above, Activate() can be called more than once in a run.
  connect(&Window, &MainWindow::activated, &core, [&core] { core.Activation().Activate(); });
  connect(&Window, &MainWindow::setPriceRequested, this, [this] { ShowModal(Prices); });
  // Active() and Clustered() are read at each click, so the window opens with the server's state
  // of that moment.
  connect(&Window, &MainWindow::sendMessageToAllRequested, this,
          [this, &core] { SystemMessage.Open(core.Active(), core.Operations().Clustered()); });
  connect(&Window, &MainWindow::dnsSettingRequested, &DnsRegister, &QDialog::exec);
  // The mode picks the editor at each click: the account table in Service mode, the file accounts
  // in any other. The casts give both arms of the conditional one common type, which two unrelated
  // window classes lack.
  connect(&Window, &MainWindow::userAccountsRequested, this, [this, &core] {
    QWidget& w = core.Mode() == settings::ServerMode::Service ? static_cast<QWidget&>(AccountTable)
                                                               : static_cast<QWidget&>(FileAccounts);
    w.show();
    w.raise();
  });
  connect(&Window, &MainWindow::ticketsRequested, this, [this] { ShowModal(Tickets); });
  connect(&Window, &MainWindow::creditOrderRequested, this, [this, &core] {
    // Outside Service mode the command does nothing.
    if (core.Mode() != settings::ServerMode::Service) return;
    Orders.show();
    Orders.raise();
  });
  connect(&Window, &MainWindow::whatIsZulRequested, this, [this] {
    // OpenUrl is public and may be replaced or emptied after construction, so it is tested at the
    // click; calling an empty std::function would throw.
    if (OpenUrl) OpenUrl(QUrl(QString::fromLatin1(console::InfoWindow::DefaultInfoPage)));
  });

  using console::UpgradeProgressWindow;
  using upgrade::UpgradeActions;
  using upgrade::UpgradeCheck;
  UpgradeCheck& upgrade = core.Upgrade();
  connect(&upgrade, &UpgradeCheck::downloadBegun, &Progress, &UpgradeProgressWindow::begin);
  connect(&upgrade, &UpgradeCheck::progress, &Progress,
          [this](const QString& text, qint64 received) { Progress.setProgress(text, received); });
  connect(&upgrade, &UpgradeCheck::stageChanged, &Progress, &UpgradeProgressWindow::setStage);
  connect(&upgrade, &UpgradeCheck::downloadClosed, &Progress, &UpgradeProgressWindow::finish);
  // While the upgrade is busy the main window takes no input; it is enabled again when
  // busyChanged(false) arrives.
  connect(&core.UpgradeFlow(), &UpgradeActions::busyChanged, &Window,
          [this](bool busy) { Window.setEnabled(!busy); });
  // The setup program runs: the server ends, whatever side windows are open.
  connect(&core.UpgradeFlow(), &UpgradeActions::quitRequested, &Window, &QWidget::close);
  connect(&core.UpgradeFlow(), &UpgradeActions::quitRequested, qApp, &QCoreApplication::quit);
}

}  // namespace zul::app
