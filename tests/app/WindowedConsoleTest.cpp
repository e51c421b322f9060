// The console over a real core, offscreen: each menu command opens its window, and the
// program ends with the main window whatever side windows are open.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "app/ServerCore.h"
#include "app/WindowedConsole.h"
#include "zulclient/ClientConnection.h"
#include "zulclient/ClientMessages.h"

namespace zul::app {
namespace {

// Drives the console's windows through their menu actions and, in one test, a real client
// connection. All tests share one QApplication, which must exist before any widget and is never
// deleted; its argc and argv are static because Qt keeps referring to them. The settings files are
// written first, then the core is built on their folder, then the console on the core. Teardown
// goes the other way: the console is destroyed before the core shuts down.
void EnsureApp() {
  if (QApplication::instance()) return;
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// Holds a core and its console for one product type, with the main window shown. Opened addresses
// are recorded in opened instead of reaching a browser.
struct Windowed {
  QTemporaryDir dir;
  std::unique_ptr<ServerCore> core;
  std::unique_ptr<WindowedConsole> console;
  std::vector<QUrl> opened;

  explicit Windowed(const char* type) {
    EnsureApp();
    QFile ini(dir.filePath("zul-server.ini"));
    EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QByteArray("[ServerType]\nproduct_type=") + type + "\n");
    ini.close();
    core = std::make_unique<ServerCore>(dir.path());
    console = std::make_unique<WindowedConsole>(*core);
    console->OpenUrl = [this](const QUrl& url) { opened.push_back(url); };
    console->Window.show();
    core->Accounts().Wait([](server::AccountStores&) {});
  }
  ~Windowed() {
    // The console works on a reference to the core, so it has to be gone before the core is shut
    // down.
    console.reset();
    core->Shutdown();
  }
  void Trigger(const char* item) {
    auto* action = console->Window.findChild<QAction*>(item);
    // A failed assertion leaves only this function, so the calling test carries on after it.
    ASSERT_NE(action, nullptr) << item;
    action->trigger();
  }
};

TEST(WindowedConsole, EachMenuCommandOpensItsWindow) {
  struct Case {
    const char* type;
    const char* item;
    std::function<QWidget*(WindowedConsole&)> window;  // null: the command opens nothing
    bool modal;
  };
  // The product type decides what a command does: UserAccountsItem opens the account table for
  // service but the file accounts for package, and CreditOrderItem opens nothing for premium.
  const Case cases[] = {
      {"service", "SetPriceItem", [](WindowedConsole& c) { return &c.Prices; }, true},
      {"service", "TicketsItem", [](WindowedConsole& c) { return &c.Tickets; }, true},
      {"service", "CreditOrderItem", [](WindowedConsole& c) { return &c.Orders; }, false},
      {"premium", "CreditOrderItem", nullptr, false},
      {"service", "UserAccountsItem", [](WindowedConsole& c) { return &c.AccountTable; }, false},
      {"package", "UserAccountsItem", [](WindowedConsole& c) { return &c.FileAccounts; }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.type) + " " + k.item);
    // A fresh console for each row keeps a window opened by an earlier row from being counted.
    Windowed w(k.type);
    w.Trigger(k.item);
    QWidget* shown = k.window ? k.window(*w.console) : nullptr;
    if (shown) {
      EXPECT_TRUE(shown->isVisible());
      EXPECT_EQ(shown->isModal(), k.modal);
    }
    WindowedConsole& c = *w.console;
    // With no expected window, shown is null and all five must be hidden.
    for (QWidget* side : std::initializer_list<QWidget*>{&c.Prices, &c.Tickets, &c.Orders,
                                                         &c.AccountTable, &c.FileAccounts})
      if (side != shown) {
        EXPECT_FALSE(side->isVisible()) << side->windowTitle().toStdString();
      }
  }
}

// port.txt's second line is the caption and the application title; the title never
// reaches another window's caption.
TEST(WindowedConsole, PortFileCaptionAndTitle) {
  EnsureApp();
  QTemporaryDir dir;
  QFile port(dir.filePath("port.txt"));
  ASSERT_TRUE(port.open(QIODevice::WriteOnly));
  port.write("25010\r\nMy Server\r\n");
  port.close();
  QFile ini(dir.filePath("zul-server.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[ServerType]\nproduct_type=service\n");
  ini.close();
  ServerCore core(dir.path());
  {
    WindowedConsole console(core);
    EXPECT_EQ(console.Window.windowTitle(), "My Server");
    EXPECT_EQ(console.Tray.toolTip(), "My Server");
    EXPECT_EQ(console.Window.PanelText(0), "25010");
    // Qt can append the application display name to window captions, so the title must not be
    // stored there.
    EXPECT_TRUE(QGuiApplication::applicationDisplayName() != "My Server");
  }
  core.Shutdown();
}

// Stands in for a display without a window manager: the window is shown but never activated.
class NoActivation : public QObject {
 public:
  // Returning true swallows the activation; every other event passes through.
  bool eventFilter(QObject*, QEvent* e) override { return e->type() == QEvent::WindowActivate; }
};

// The store is chosen once the window is shown, so a window no manager ever activates still
// serves registrations and logins.
TEST(WindowedConsole, AWindowNeverActivatedStillServesALogin) {
  EnsureApp();
  QTemporaryDir dir;
  QFile ini(dir.filePath("zul-server.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[ServerType]\nproduct_type=service\n");
  ini.close();
  ServerCore core(dir.path());
  // Port 0 lets the system pick a free one, which ListeningPort reports once the core runs.
  core.SetPort(0);
  {
    WindowedConsole console(core);
    NoActivation filter;
    // The filter goes in before the window is shown, or the first activation could slip past it.
    console.Window.installEventFilter(&filter);
    int activations = 0;
    QObject::connect(&console.Window, &console::MainWindow::activated, [&] { ++activations; });
    console.Window.show();
    QCoreApplication::processEvents();
    core.ToggleRunning();
    ASSERT_TRUE(core.Active());
    // Runs pending Qt events for up to 2 ms at a time while the client waits, since blocking this
    // thread would hold up the console and core living on it.
    const auto pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 2); };
    client::Connection c;
    ASSERT_TRUE(c.Connect("127.0.0.1", core.ListeningPort(), pump));
    ASSERT_TRUE(c.Send(client::CreateAccount("window01", "secret1", "")));
    EXPECT_TRUE(c.NextOf(192, 10000)) << "the registration was refused";
    // The login is sent only after the registration is answered, because it needs the account to
    // exist.
    ASSERT_TRUE(c.Send(client::Login("window01", "secret1")));
    EXPECT_TRUE(c.NextOf(0, 10000)) << "the login was refused";
    // Confirms the premise: the login worked without a single activation.
    EXPECT_EQ(activations, 0);
  }
  core.Shutdown();
}

TEST(WindowedConsole, WhatIsZulOpensTheInformationPage) {
  Windowed w("service");
  w.Trigger("WhatIsZulItem");
  ASSERT_EQ(w.opened.size(), 1u);
  EXPECT_EQ(w.opened[0], QUrl(QString::fromLatin1(console::InfoWindow::DefaultInfoPage)));
}

TEST(WindowedConsole, ExitEndsTheProgramWhileSideWindowsAreOpen) {
  Windowed w("service");
  w.Trigger("SetPriceItem");
  w.Trigger("UserAccountsItem");
  // The modal price window must really be open, or the exit would prove nothing.
  ASSERT_TRUE(w.console->Prices.isVisible());
  // The exit is triggered from inside the event loop, because a quit before exec has no effect.
  QTimer::singleShot(0, [&] { w.Trigger("ExitItem"); });
  // Without the quit the loop runs into the guard and ends with 1.
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace zul::app
