// Program entry: the console window, or with --headless the same server with no window.
#include <QApplication>
#include <QGuiApplication>
#include <QDir>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/UiHandoff.h"
#include "server/ServerUnit.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t r = write(g_signalPipe[1], &c, 1);
}

// SIGINT and SIGTERM end the event loop through a pipe, so the stop runs in the UI thread.
void InstallStopSignals(QCoreApplication& app) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
    char c;
    [[maybe_unused]] ssize_t r = read(g_signalPipe[0], &c, 1);
    app.quit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int RunHeadless(int argc, char** argv) {
  // The traffic graph is still drawn into an image; no display is needed for that.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  zul::InstallUiThread();
  InstallStopSignals(app);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  zul::TDazuvAvadodeForm form(QDir::currentPath());
  form.Log->setEcho(stdout);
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
