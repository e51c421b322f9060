// The console window around the server core.
#include <QApplication>
#include <QDir>

#include "engine/UiHandoff.h"
#include "server/ServerUnit.h"

int RunWindowed(int argc, char** argv) {
  QApplication app(argc, argv);
  zul::InstallUiThread();
  zul::TDazuvAvadodeForm form(QDir::currentPath());
  // The window comes with the main window's view; until then the core runs alone.
  form.ActivationOwner().Activate();
  const int rc = app.exec();
  form.Shutdown();
  return rc;
}
