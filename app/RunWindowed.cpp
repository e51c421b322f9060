// The console: the server core under its windows.
#include <QApplication>
#include <QDir>
#include <QSystemTrayIcon>

#include "app/CommandLine.h"
#include "app/GuardedApplication.h"
#include "app/MetricsEndpoint.h"
#include "app/ServerCore.h"
#include "app/StopSignals.h"
#include "app/WindowedConsole.h"

// Runs the server core under the console window and tray icon: applies the launch options to the
// core, opens the control socket and metrics, enters the Qt event loop and stops the server once
// the loop ends.
int RunWindowed(int argc, char** argv, const zul::app::LaunchOptions& options) {
  using zul::app::ServerCore;

  GuardedApplication<QApplication> app(argc, argv);
  ServerCore* running = nullptr;
  // Installed before the core exists, so the callback goes through the pointer: a reload asked for
  // before the core is built, or after the loop has ended, finds null and does nothing.
  InstallStopSignals(app, [&running] {
    if (running) running->ReloadSettings();
  });
  ServerCore core(QDir::currentPath(), options.ConfigFile);
  if (options.Port) core.OverridePort(*options.Port);
  core.SetListenAddress(options.Listen);
  if (!options.InstallPath.isEmpty()) core.Upgrade().SetDefaultInstallPath(options.InstallPath);
  running = &core;
  app.OnFailure = [&core](const QString& line) { core.MessageLog().AddLog(line); };
  zul::app::WindowedConsole console(core);
  core.OpenControl();
  zul::app::MetricsEndpoint metrics(core);
  metrics.Start();

  console.Tray.setIcon(QApplication::windowIcon());
  if (QSystemTrayIcon::isSystemTrayAvailable()) console.Tray.show();

  console.Window.show();
  const int rc = app.exec();
  running = nullptr;
  console.Tray.hide();
  core.Shutdown();
  return rc;
}
