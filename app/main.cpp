// Program entry: the console window, or with --headless the same server with no window.
#include <QGuiApplication>
#include <QDir>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/GuardedApplication.h"
#include "app/StopSignals.h"
#include "engine/UiHandoff.h"
#include "server/ServerUnit.h"

namespace {

int RunHeadless(int argc, char** argv) {
  // The traffic graph is still drawn into an image; no display is needed for that.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  GuardedApplication<QGuiApplication> app(argc, argv);
  zul::InstallUiThread();
  InstallStopSignals(app);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  zul::TDazuvAvadodeForm form(QDir::currentPath());
  form.Log->setEcho(stdout);
  app.OnFailure = [&form](const QString& line) { form.Log->AddLog(line); };
  form.ActivationOwner().Activate();
  form.Start1Click();
  const int rc = app.exec();
  form.Shutdown();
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
