// Program entry: the console window, or with --headless the same server with no window.
#include <QGuiApplication>
#include <QDir>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "app/GuardedApplication.h"
#include "app/StopSignals.h"
#include "app/ServerCore.h"
#include "server/OutputEcho.h"

namespace {

int RunHeadless(int argc, char** argv) {
  // The traffic graph is still drawn into an image; no display is needed for that.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  GuardedApplication<QGuiApplication> app(argc, argv);
  InstallStopSignals(app);
  zul::app::ServerCore core(QDir::currentPath());
  // Each refusal is on standard error already; with no window to show it, do not start.
  if (!core.RefusedSettings().isEmpty()) return 2;
  core.MessageLog().setEcho(std::make_unique<zul::server::OutputEcho>(STDOUT_FILENO));
  app.OnFailure = [&core](const QString& line) { core.MessageLog().AddLog(line); };
  // No progress window: its text goes out as lines; a started setup program ends the server.
  core.UpgradeFlow().EchoProgress([&core](const QString& l) { core.MessageLog().ViewLine(l); });
  QObject::connect(&core.UpgradeFlow(), &zul::upgrade::UpgradeActions::quitRequested, &app,
                   &QCoreApplication::quit);
  core.Activation().Activate();
  core.ToggleRunning();
  const int rc = app.exec();
  core.Shutdown();
  return rc;
}

}  // namespace

int RunWindowed(int argc, char** argv);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) return RunHeadless(argc, argv);
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("zul-server %s\n", ZUL_VERSION);
      return 0;
    }
  }
  return RunWindowed(argc, argv);
}
