#pragma once
// The operator's console over a server core: the main window, the side windows made with it,
// and what each menu command opens. Every side window only hides when closed and never keeps
// the program alive once the main window has closed.
#include <QObject>
#include <QSystemTrayIcon>
#include <QUrl>
#include <functional>

#include "console/AccountTableWindow.h"
#include "console/DnsRegisterWindow.h"
#include "console/FileAccountsWindow.h"
#include "console/GlobalAddressWindow.h"
#include "console/InfoWindow.h"
#include "console/MainWindow.h"
#include "console/OrderWindow.h"
#include "console/PriceWindow.h"
#include "console/SystemMessageWindow.h"
#include "console/TicketWindow.h"
#include "console/UpgradeProgressWindow.h"

namespace zul::app {

class ServerCore;

class WindowedConsole : public QObject {
  Q_OBJECT
 public:
  explicit WindowedConsole(ServerCore& core, QObject* parent = nullptr);

  // How "What is ZUL" opens the maker's page; by default with the desktop's browser.
  std::function<void(const QUrl&)> OpenUrl;

  console::MainWindow Window;
  // Side windows, in their creation order.
  console::AccountTableWindow AccountTable;
  console::FileAccountsWindow FileAccounts;
  console::SystemMessageWindow SystemMessage;
  console::DnsRegisterWindow DnsRegister;
  console::GlobalAddressWindow GlobalAddress;
  console::InfoWindow Info;
  console::UpgradeProgressWindow Progress;
  console::PriceWindow Prices;
  console::OrderWindow Orders;
  console::TicketWindow Tickets;
  // The notification-area icon; its tool tip carries the application title (port.txt line 2).
  // Qt would add an application display name to every window's caption, so none is set.
  QSystemTrayIcon Tray;

 private:
  void Connect(ServerCore& core);
  void ShowModal(QWidget& w);
};

}  // namespace zul::app
