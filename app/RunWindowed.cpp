// The console: the main window over the server core, and the side windows that exist.
#include <QApplication>
#include <QDir>
#include <QSystemTrayIcon>

#include "accounts/ui/BDEUsersUnitWindow.h"
#include "app/GuardedApplication.h"
#include "app/StopSignals.h"
#include "accounts/ui/UserManagerWindow.h"
#include "engine/UiHandoff.h"
#include "server/ServerUnit.h"
#include "server/ui/MainWindow.h"

int RunWindowed(int argc, char** argv) {
  GuardedApplication<QApplication> app(argc, argv);
  zul::InstallUiThread();
  InstallStopSignals(app);
  zul::TDazuvAvadodeForm form(QDir::currentPath());
  app.OnFailure = [&form](const QString& line) { form.Log->AddLog(line); };
  zul::TDazuvAvadodeWindow window(form.State(), *form.Log, *form.Traffic, *form.Connected,
                                  form.ProductType());
  // Side windows, in their creation order; closing one only hides it.
  zul::UserAccountWindow accountWindow(*form.Accounts);
  zul::TerminalWindow terminalWindow(*form.Terminal);

  using F = zul::TDazuvAvadodeForm;
  using W = zul::TDazuvAvadodeWindow;
  QObject::connect(&form, &F::startCaptionChanged, &window, &W::setStartCaption);
  QObject::connect(&form, &F::panelChanged, &window, &W::setPanel);
  QObject::connect(&form, &F::captionChanged, &window, &QWidget::setWindowTitle);
  QObject::connect(&form, &F::titleChanged, &app, &QApplication::setApplicationDisplayName);
  QObject::connect(&form, &F::roomRowAdded, &window, &W::addRoomRow);
  QObject::connect(&form, &F::roomRowRemoved, &window, &W::removeRoomRow);
  QObject::connect(&form, &F::roomsChanged, &window, &W::refreshRooms);
  QObject::connect(&form, &F::connectionsChanged, &window, &W::refreshConnections);
  QObject::connect(&window, &W::startStopRequested, &form, &F::Start1Click);
  QObject::connect(&window, &W::exitRequested, &window, &QWidget::close);
  QObject::connect(&window, &W::activated, &form, [&form] { form.ActivationOwner().Activate(); });
  QObject::connect(&window, &W::userAccountsRequested, &form, [&] {
    QWidget& w = form.ProductType() == zul::ZUL_SERVICE ? static_cast<QWidget&>(accountWindow)
                                                          : static_cast<QWidget&>(terminalWindow);
    w.show();
    w.raise();
  });

  // What port.txt set while the form was being created.
  if (!form.Caption().isEmpty()) window.setWindowTitle(form.Caption());
  if (!form.Title().isEmpty()) QApplication::setApplicationDisplayName(form.Title());
  for (int i = 0; i < 7; ++i)
    if (!form.Panel(i).isEmpty()) window.setPanel(i, form.Panel(i));

  QSystemTrayIcon tray(QApplication::windowIcon());
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray.show();

  window.show();
  const int rc = app.exec();
  tray.hide();
  form.Shutdown();
  return rc;
}
