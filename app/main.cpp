// Program entry: the command line, the data directory, then the console window, or with
// --headless the same server with no window.
#include <QDir>
#include <QFileInfo>
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "app/CommandLine.h"
#include "app/ConfigCheck.h"
#include "app/ControlCommand.h"
#include "app/DataDirectory.h"
#include "app/GuardedApplication.h"
#include "app/MetricsEndpoint.h"
#include "app/ServerCore.h"
#include "app/ServiceNotifier.h"
#include "app/StopSignals.h"
#include "net/EpollDispatcher.h"
#include "server/AccountStoreThread.h"
#include "server/OutputEcho.h"

namespace {

using namespace zul::app;

void PrintError(const QString& line) {
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

int RunHeadless(int argc, char** argv, const LaunchOptions& options) {
  // The client sockets, timers and notifiers in one epoll_wait (the app owns it). Worker
  // threads keep Qt's own dispatcher.
  QCoreApplication::setEventDispatcher(new zul::net::EpollDispatcher);
  // Nothing is drawn without a window: no GUI platform, no fonts.
  GuardedApplication<QCoreApplication> app(argc, argv);
  ServerCore* running = nullptr;
  InstallStopSignals(app, [&running] {
    if (running) running->ReloadSettings();
  });
  ServerCore core(QDir::currentPath(), options.ConfigFile);
  // Each refusal is on standard error already; with no window to show it, do not start.
  if (!core.RefusedSettings().isEmpty()) return ExitUsage;
  if (options.Port) core.OverridePort(*options.Port);
  core.SetListenAddress(options.Listen);
  if (!options.InstallPath.isEmpty()) core.Upgrade().SetDefaultInstallPath(options.InstallPath);
  if (!core.PortFileProblem().isEmpty())
    PrintError(core.PortFileProblem() + QStringLiteral("; listening on port %1").arg(core.Port()));

  // Under a service manager a server that cannot serve must end, so the manager sees it.
  int failed = ExitOk;
  auto fail = [&](int code) {
    if (failed == ExitOk) failed = code;
    app.exit(code);  // when the loop already runs; before that, `failed` is looked at
  };
  // Their lines reach standard output through the view.
  QObject::connect(&core, &ServerCore::listenFailed, &app, [&] { fail(ExitListen); });
  QObject::connect(&core, &ServerCore::accountStoreFailed, &app, [&] { fail(ExitStorage); });

  auto echo = std::make_unique<zul::server::OutputEcho>(STDOUT_FILENO);
  echo->SetTimestamps(options.LogTimestamps);
  core.MessageLog().setEcho(std::move(echo));
  app.OnFailure = [&core](const QString& line) { core.MessageLog().AddLog(line); };
  // No progress window: its text goes out as lines; a started setup program ends the server.
  core.UpgradeFlow().EchoProgress([&core](const QString& l) { core.MessageLog().ViewLine(l); });
  QObject::connect(&core.UpgradeFlow(), &zul::upgrade::UpgradeActions::quitRequested, &app,
                   &QCoreApplication::quit);
  // Up before the server starts, so that a health check sees it starting (503).
  MetricsEndpoint metrics(core);
  metrics.Start();
  ServiceNotifier notifier(core);
  core.Activation().Activate();
  // The store is chosen and loaded, and says so, before the server starts.
  core.Accounts().Wait([](zul::server::AccountStores&) {});
  core.Accounts().DeliverResults();
  if (failed == ExitOk) core.ToggleRunning();
  // The operator's way in; a server that cannot offer it still serves its clients.
  if (failed == ExitOk) core.OpenControl();
  if (failed != ExitOk) {
    notifier.Stopping();
    core.Shutdown();
    return failed;
  }
  // Standard error, so standard output stays the message view's lines alone.
  PrintError(QStringLiteral("Listening on ") + ListenText(core.ListenAddress(), core.ListeningPort()));
  running = &core;
  const int rc = app.exec();
  running = nullptr;
  notifier.Stopping();
  core.Shutdown();
  return failed != ExitOk ? failed : rc;
}

bool HasDisplay() {
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int RunWindowed(int argc, char** argv, const LaunchOptions& options);

int main(int argc, char** argv) {
  // Every file the server makes (accounts, password hashes, prices, logs) is its user's alone.
  ::umask(077);
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  // A request to the server running on a data directory, not a server.
  if (args.size() >= 2 && args[1] == QLatin1String("ctl")) return RunControlCommand(args);
  const CommandLine line = ParseCommandLine(args, QDir::currentPath());
  if (!line.Options) {
    std::fputs(line.Text.toLocal8Bit().constData(), line.ToStdout ? stdout : stderr);
    return line.Exit;
  }
  const LaunchOptions& options = *line.Options;
  if (options.CheckConfig) return CheckConfiguration(options);
  if (options.ConfigGiven && !QFileInfo::exists(options.ConfigFile)) {
    PrintError(QStringLiteral("zul-server: --config: %1: no such file").arg(options.ConfigFile));
    return ExitUsage;
  }
  if (!options.Headless && !HasDisplay()) {
    PrintError(QStringLiteral("zul-server: no display for the console window; run it with --headless"));
    return ExitUsage;
  }

  // Before anything writes there (livelog.txt is emptied at start): one server per folder.
  DataDirectory data;
  if (const QString problem = data.Prepare(options.DataDir); !problem.isEmpty()) {
    PrintError(QStringLiteral("zul-server: ") + problem);
    return ExitStorage;
  }
  return options.Headless ? RunHeadless(argc, argv, options) : RunWindowed(argc, argv, options);
}
