// The console window: its pages, status bars and menus, and what it draws on each page.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBlock>
#include <memory>

#include "console/ConsoleTestSupport.h"
#include "console/MainWindow.h"

namespace zul {
using namespace zul::state;
using namespace zul::server;
using namespace zul::console;
using namespace zul::console_test;
using namespace zul::settings;
namespace {

// The core objects a window shows, and the window.
struct Console : Core {
  // As a member of the derived struct, the window is destroyed before Core's state, log, traffic
  // and users, which it was given at construction.
  std::unique_ptr<MainWindow> window;

  // Core's constructor has run by now, so the QApplication exists before the first widget is made;
  // Qt requires that order.
  explicit Console(ServerMode type = ServerMode::Package) {
    window = std::make_unique<MainWindow>(state, log, traffic, users, type);
  }
};

// Looks a menu up by object name, not by caption. The result is null for an unknown name and
// Items() dereferences it, so the name has to be one the window uses.
QMenu* MenuNamed(MainWindow& w, const char* name) {
  return w.menuBar()->findChild<QMenu*>(name);
}

// Joins name and caption, as in "StartItem=Start", so that a single comparison checks the names,
// the captions, their order and that no item is extra.
QStringList Items(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << a->objectName() + "=" + a->text();
  return out;
}

TEST(MainWindow, CaptionTabsHeadersAndStatusBars) {
  Console c;
  MainWindow& w = *c.window;
  EXPECT_EQ(w.windowTitle(), "ZUL Free Server 2.0");
  EXPECT_EQ(w.centralWidget()->size(), QSize(744, 533));
  ASSERT_EQ(w.Pages()->count(), 4);
  const QStringList tabs{"Room Status", "Connections", "Message Logs", "Traffic"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.Pages()->tabText(i), tabs[i]);

  struct Header {
    const char* name;
    QStringList sections;
    QList<int> widths;
  };
  const Header headers[] = {
      {"RoomHeader", {"K", "NUM", "HOST", "POP", "TITLE"}, {20, 40, 100, 80, 430}},
      {"ConnectionHeader",
       {"ID", "Location", "To Client", "From Client", "ip address", "VPN"},
       {100, 100, 100, 100, 200, 50}},
  };
  for (const auto& h : headers) {
    auto* header = w.findChild<QHeaderView*>(h.name);
    // Fatal on purpose: the lines below use the pointer, and the section count must match before
    // the lists are indexed.
    ASSERT_NE(header, nullptr) << h.name;
    ASSERT_EQ(header->count(), h.sections.size());
    for (int i = 0; i < header->count(); ++i) {
      EXPECT_EQ(header->model()->headerData(i, Qt::Horizontal).toString(), h.sections[i]);
      EXPECT_EQ(header->sectionSize(i), h.widths[i]) << h.name << " " << i;
    }
  }

  const QStringList labels{"Release",     "Service",     "Rooms",       "Connections",
                           "Sent(kbyte)", "Read(kbyte)", "Total(kbyte)"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(w.LabelText(i), labels[i]);
  EXPECT_EQ(w.PanelText(1), "Stoped");
  w.setPanel(0, "25002");
  EXPECT_EQ(w.PanelText(0), "25002");

  EXPECT_EQ(w.PeriodBox()->currentText(), "Week");
  EXPECT_EQ(w.PeriodBox()->count(), 4);
  EXPECT_EQ(c.traffic.GraphStep(), 1);  // the list shows "Week", the step is still 1
  // QComboBox sends activated only for a user's choice, so the test emits it by hand. Index 0 must
  // set the graph step to 2.
  emit w.PeriodBox()->activated(0);
  EXPECT_EQ(c.traffic.GraphStep(), 2);
}

TEST(MainWindow, MenusByServerType) {
  const QStringList full{"StartItem=Start", "RecordingItem=Recording", "SetPriceItem=Set Price",
                         "SendMessageItem=Send Message To All Users",
                         "DnsSettingItem=ZUL DNS Setting"};
  const QStringList fullData{"UserAccountsItem=User Accounts", "TicketsItem=Tickets",
                             "CreditOrderItem=Credit Order"};
  // The short menus belong to Package and IdcPackage; the other three types get the full ones.
  // "Send Message To All" and "User Account" also differ in caption from the full menus, though
  // the object names are the same.
  const QStringList rebuilt{"StartItem=Start", "SendMessageItem=Send Message To All"};
  const QStringList rebuiltData{"UserAccountsItem=User Account"};
  struct Case {
    ServerMode type;
    QStringList operation, data;
  };
  const Case cases[] = {
      {ServerMode::Service, full, fullData},
      {ServerMode::PremiumService, full, fullData},
      {ServerMode::Package, rebuilt, rebuiltData},
      {ServerMode::IdcPackage, rebuilt, rebuiltData},
      {ServerMode::Custom, full, fullData},
  };
  // Each type gets a console of its own, so no menu or start caption carries over from the case
  // before.
  for (const auto& k : cases) {
    Console c(k.type);
    MainWindow& w = *c.window;
    QStringList top;
    for (QAction* a : w.menuBar()->actions()) top << a->text();
    EXPECT_EQ(top, (QStringList{"File", "Operation", "Data", "About"})) << int(k.type);
    EXPECT_EQ(Items(MenuNamed(w, "FileMenu")), (QStringList{"SaveLogItem=Save Log", "ExitItem=Exit"}));
    EXPECT_EQ(Items(MenuNamed(w, "OperationMenu")), k.operation) << int(k.type);
    EXPECT_EQ(Items(MenuNamed(w, "DataMenu")), k.data) << int(k.type);
    EXPECT_EQ(Items(MenuNamed(w, "AboutMenu")), QStringList{"WhatIsZulItem=What is ZUL"});
    EXPECT_EQ(w.StartItem()->objectName(), "StartItem");
    // Only the full menus have this item, so a null result is normal for the short ones. Where it
    // exists it must be disabled.
    if (auto* rec = w.findChild<QAction*>("RecordingItem")) {
      EXPECT_FALSE(rec->isEnabled());
    }

    int starts = 0;
    QObject::connect(&w, &MainWindow::startStopRequested, [&] { ++starts; });
    w.StartItem()->trigger();
    EXPECT_EQ(starts, 1);
    // Only the caption changes; the action stays the same object, so its connection to
    // startStopRequested remains.
    w.setStartCaption("Stop");
    EXPECT_EQ(w.StartItem()->text(), "Stop");
  }
}

TEST(MainWindow, MenuItemsRaiseTheirSignals) {
  // The Service type is needed here: with the short menus, findChild would return null for items
  // such as SetPriceItem and TicketsItem.
  Console c(ServerMode::Service);
  MainWindow& w = *c.window;
  QStringList fired;
  // Makes one slot per signal that appends its label. The label pointer is captured by value
  // because the parameter is gone when the slot runs, while the list is shared by reference.
  auto note = [&](const char* what) { return [&fired, what] { fired << what; }; };
  QObject::connect(&w, &MainWindow::exitRequested, note("exit"));
  QObject::connect(&w, &MainWindow::setPriceRequested, note("price"));
  QObject::connect(&w, &MainWindow::sendMessageToAllRequested, note("message"));
  QObject::connect(&w, &MainWindow::dnsSettingRequested, note("dns"));
  QObject::connect(&w, &MainWindow::userAccountsRequested, note("accounts"));
  QObject::connect(&w, &MainWindow::ticketsRequested, note("tickets"));
  QObject::connect(&w, &MainWindow::creditOrderRequested, note("orders"));
  QObject::connect(&w, &MainWindow::whatIsZulRequested, note("about"));
  for (const char* name : {"ExitItem", "SetPriceItem", "SendMessageItem", "DnsSettingItem",
                           "UserAccountsItem", "TicketsItem", "CreditOrderItem", "WhatIsZulItem"})
    w.findChild<QAction*>(name)->trigger();
  // The order matches the names triggered above, so a signal wired to the wrong item shows up as a
  // wrong or misplaced label.
  EXPECT_EQ(fired, (QStringList{"exit", "price", "message", "dns", "accounts", "tickets",
                                "orders", "about"}));
}

TEST(MainWindow, FirstActivationIsSignalledOnce) {
  Console c;
  int first = 0, every = 0;
  QObject::connect(c.window.get(), &MainWindow::firstActivated, [&] { ++first; });
  QObject::connect(c.window.get(), &MainWindow::activated, [&] { ++every; });
  for (int i = 0; i < 3; ++i) {
    // Sent directly, so the test does not depend on a window system giving the window focus. Every
    // such event must raise activated, but only the first one raises firstActivated.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(c.window.get(), &activate);
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(every, 3);
}

// Shown, hidden and shown again: the first showing is told once, with no activation needed.
TEST(MainWindow, FirstShowingIsSignalledOnce) {
  Console c;
  int shown = 0;
  QObject::connect(c.window.get(), &MainWindow::firstShown, [&] { ++shown; });
  for (int i = 0; i < 2; ++i) {
    c.window->show();
    c.window->hide();
  }
  EXPECT_EQ(shown, 1);
}

// The window's slots reach the pages, and the pages sit on their tabs.
TEST(MainWindow, RowSlotsReachTheirPages) {
  Console c;
  MainWindow& w = *c.window;
  w.addRoomRow(5);
  w.addRoomRow(2);
  w.addRoomRow(9);
  w.removeRoomRow(2);
  // Three added and one removed leaves 2, and the window's own count must agree with the model
  // behind the list.
  EXPECT_EQ(w.RoomRowCount(), 2);
  EXPECT_EQ(w.RoomList()->model()->rowCount(), 2);
  w.clearRoomRows();
  EXPECT_EQ(w.RoomRowCount(), 0);

  OnlineUser& a = LoggedIn(c.state, "alice", 0, 12500, 0);
  OnlineUser& b = LoggedIn(c.state, "bob", 3, 0, 0);
  w.addConnectionRow("alice", std::make_shared<UserCell>(UserCell{&a}));
  w.addConnectionRow("bob", std::make_shared<UserCell>(UserCell{&b}));
  // The slot writes to the user list shared with the core, not just to the view; Text() ends each
  // id with a line break.
  EXPECT_EQ(c.users.Text(), "alice\r\nbob\r\n");
  EXPECT_EQ(w.ConnectionList()->model()->rowCount(), 2);
  w.removeConnectionRow("alice");
  EXPECT_EQ(w.ConnectionList()->model()->rowCount(), 1);

  EXPECT_TRUE(w.Pages()->widget(0)->isAncestorOf(w.RoomList()));
  EXPECT_TRUE(w.Pages()->widget(1)->isAncestorOf(w.ConnectionList()));
  // The log view is itself the page, hence the equality; the other widgets sit somewhere inside
  // their page, so ancestry is checked instead.
  EXPECT_EQ(w.Pages()->widget(2), w.LogView());
  EXPECT_TRUE(w.Pages()->widget(3)->isAncestorOf(w.GraphImage()));
}

TEST(MainWindow, TrafficFiguresKeptFromAnEarlierRunShowAtOnce) {
  Core core;
  core.state.TotalSent = 5000000;
  core.state.TotalRead = 3000000;
  // Sampled before the window exists, so the window cannot learn the figures from a later change
  // and has to read them when it is built.
  ASSERT_TRUE(core.traffic.SampleTraffic(60001, core.state));
  MainWindow w(core.state, core.log, core.traffic, core.users, ServerMode::Package);
  EXPECT_EQ(w.PanelText(4), "5000");
  EXPECT_EQ(w.PanelText(5), "3000");
  EXPECT_EQ(w.PanelText(6), "8000");
}

TEST(MainWindow, LogLinesAndTrafficFiguresReachTheView) {
  Console c;
  MainWindow& w = *c.window;
  c.log.AddLog("first");
  c.log.ViewLine("second");
  // AddLog and ViewLine both reach the view, and neither adds anything to the text.
  EXPECT_EQ(w.LogView()->toPlainText(), "first\nsecond");

  c.state.TotalSent = 5000;
  c.state.TotalRead = 2500;
  ASSERT_TRUE(c.traffic.SampleTraffic(60001, c.state));
  // The panels show the totals divided by 1000 with the remainder dropped: 5000 gives 5, 2500
  // gives 2, and their sum of 7500 gives 7.
  EXPECT_EQ(w.PanelText(4), "5");
  EXPECT_EQ(w.PanelText(5), "2");
  EXPECT_EQ(w.PanelText(6), "7");
}

// Rooms 1 (locked), 2 and 7 (free) in rows of 24 pixels: silver, white, silver. An in-use
// room has its population, host and creation time on the first line and its title on the
// second, starting at x 80 (left of it, only the lock); a free room has one line of text.
// Nothing is drawn left of the lock's cell or right of the texts.
void ExpectRoomRows(const QImage& v, const QFont& font) {
  // Taken from the font and not fixed, because the height of the first text line depends on the
  // font the platform supplies.
  const int lineEnd = QFontMetrics(font).height();  // below it, only the second line
  struct Row {
    int top;
    QRgb background;
    bool locked, inUse;
  };
  const Row rows[] = {{0, 0xC0C0C0, true, true}, {24, 0xFFFFFF, false, true},
                      {48, 0xC0C0C0, false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.top);
    // Ten pixels from the right edge and halfway down the row, where no text is drawn, so the
    // pixel is pure background.
    EXPECT_EQ(Px(v, v.width() - 10, r.top + 12), r.background);
    // The lock's cell covers x 10 to 25. This colour has a grey value of 173, above the 110 that
    // DarkPixels counts as dark, so it is looked for by colour and does not pass for text.
    EXPECT_EQ(PixelsOf(v, QRect(10, r.top, 16, 16), 0xE6B41E) > 0, r.locked) << "the lock";
    EXPECT_EQ(DarkPixels(v, QRect(0, r.top, 10, 24)), 0);
    EXPECT_EQ(DarkPixels(v, QRect(500, r.top, v.width() - 500, 24)), 0);
    if (r.inUse) {
      EXPECT_GT(DarkPixels(v, QRect(24, r.top, 36, lineEnd)), 0) << "population";
      EXPECT_GT(DarkPixels(v, QRect(60, r.top, 100, lineEnd)), 0) << "host";
      EXPECT_GT(DarkPixels(v, QRect(160, r.top, 300, lineEnd)), 0) << "created";
      EXPECT_GT(DarkPixels(v, QRect(80, r.top + lineEnd, 400, 24 - lineEnd)), 0) << "title";
      // Covers x 26 to 79 on the second line: from just past the lock's cell up to the title's
      // start at 80.
      EXPECT_EQ(DarkPixels(v, QRect(26, r.top + lineEnd, 54, 24 - lineEnd)), 0);
    } else {
      EXPECT_GT(DarkPixels(v, QRect(25, r.top, 200, lineEnd)), 0) << "room is available";
      EXPECT_EQ(DarkPixels(v, QRect(0, r.top + lineEnd, v.width(), 24 - lineEnd)), 0);
    }
  }
  // Three rows of 24 pixels end at y 72, so everything from there down must be empty.
  EXPECT_EQ(DarkPixels(v, QRect(0, 72, v.width(), v.height() - 72)), 0) << "below the rows";
}

// alice and bob in rows of 16 pixels, silver then white, five texts each at x 20, 120,
// 220, 320 and 420.
void ExpectConnectionRows(const QImage& v) {
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    const int top = 16 * row;
    EXPECT_EQ(Px(v, v.width() - 10, top + 8), row == 0 ? 0xC0C0C0u : 0xFFFFFFu);
    // Each strip is 90 wide in steps of 100: column 0 covers x 20 to 109 and column 4 covers 420
    // to 509. The gap keeps a strip from reaching the text of the next column.
    for (int column = 0; column < 5; ++column)
      EXPECT_GT(DarkPixels(v, QRect(20 + 100 * column, top, 90, 16)), 0) << column;
    EXPECT_EQ(DarkPixels(v, QRect(0, top, 20, 16)), 0);
    // The address column is 200 wide, so from its text at 420 the next one would start at 620;
    // nothing is drawn there.
    EXPECT_EQ(DarkPixels(v, QRect(620, top, v.width() - 620, 16)), 0);
  }
  EXPECT_EQ(DarkPixels(v, QRect(0, 32, v.width(), v.height() - 32)), 0) << "below the rows";
}

// Each log line is drawn on its own line, and nothing below the last one.
void ExpectLogLines(const QImage& v, QPlainTextEdit* log) {
  const int lines = log->document()->blockCount();
  // The caller writes exactly two log entries; another AddLog there needs this number changed too.
  ASSERT_EQ(lines, 2);
  int bottom = 0;
  for (int i = 0; i < lines; ++i) {
    // cursorRect is in viewport coordinates, as is the image. It is only as wide as the cursor, so
    // just its top and height are used and the full width is scanned.
    const QRect line = log->cursorRect(QTextCursor(log->document()->findBlockByNumber(i)));
    EXPECT_GT(DarkPixels(v, QRect(0, line.top(), v.width(), line.height())), 0) << "line " << i;
    bottom = line.bottom() + 1;
  }
  // Starts two pixels lower to leave some slack under the last line. The rectangle runs past the
  // image, which is fine because DarkPixels cuts it to the image first.
  EXPECT_EQ(DarkPixels(v, QRect(0, bottom + 2, v.width(), v.height())), 0);
}

// 200 samples on the "Day" period, two to a column: 99 plotted columns from x 13, each
// with a piece of the white line; none to their right; the line rises above the base line.
void ExpectGraphLine(const QImage& g) {
  const QRgb line = 0xFFFFFF;
  const int first = 13, last = 12 + 99;
  int empty = 0;
  // Counts the columns without a single white pixel, leaving out 10 pixels at the top and at the
  // bottom. One gap in the line makes the count non-zero.
  for (int x = first; x <= last; ++x)
    empty += PixelsOf(g, QRect(x, 10, 1, g.height() - 20), line) == 0;
  EXPECT_EQ(empty, 0) << "plotted columns without the line";
  EXPECT_EQ(PixelsOf(g, QRect(last + 2, 0, g.width(), g.height()), line), 0);
  // Stops 30 pixels above the bottom, so a line lying flat along the base would not be enough.
  EXPECT_GT(PixelsOf(g, QRect(first, 10, last - first + 1, g.height() - 40), line), 0);
  EXPECT_EQ(Px(g, g.width() - 5, g.height() / 2), 0x000080u) << "navy outside the frame";
}

// A populated console, each tab written to a PNG for a person to look at and checked.
TEST(MainWindow, RendersEachTabToPng) {
  Console c(ServerMode::Service);
  MainWindow& w = *c.window;
  Room& r1 = *c.state.RoomAt(1);
  r1.InUse = 1;
  // Only room 1 has a password, and only its row is expected to show the lock.
  r1.Password = "secret";
  r1.Capacity = 10;
  r1.Members = {std::make_shared<UserCell>(), std::make_shared<UserCell>()};
  r1.HostID = "alice";
  r1.Title = "ABFriday chat";
  r1.Created = At(QDate(2024, 6, 1), QTime(20, 15, 0));
  Room& r2 = *c.state.RoomAt(2);
  r2.InUse = 1;
  r2.Capacity = 4;
  r2.HostID = "carol";
  r2.Title = "ABOpen room";
  r2.Created = At(QDate(2024, 6, 1), QTime(21, 0, 0));
  // Room 7 was left untouched, so its row shows the text for a free room. The order gives the rows
  // at y 0, 24 and 48 that ExpectRoomRows looks for.
  for (int n : {1, 2, 7}) w.addRoomRow(n);

  OnlineUser& a = LoggedIn(c.state, "alice", 1, 12500, 3000);
  OnlineUser& b = LoggedIn(c.state, "bob", 0, 250, 100);
  w.addConnectionRow("alice", std::make_shared<UserCell>(UserCell{&a}));
  w.addConnectionRow("bob", std::make_shared<UserCell>(UserCell{&b}));

  c.log.AddLog("Max Rooms : 250, Max Concurrent : 10000, Unlimited User Registration...");
  c.log.AddLog(MessageLog::Stamp() + " alice login");
  w.setPanel(0, "25002");
  w.setPanel(1, "Running");
  w.setPanel(2, "2");
  w.setPanel(3, "2");

  int64_t total = 0;
  for (int i = 0; i < 200; ++i) {
    // The step climbs from 0 to 3900000 over 40 samples and starts again, five times in all, which
    // gives the graph peaks instead of a flat line. The running total never falls, as a traffic
    // total should not.
    total += (i % 40) * 100000;
    c.state.TotalSent = total / 2;
    // Taken as the rest after the sent half, so both always add up to the total.
    c.state.TotalRead = total - total / 2;
    c.traffic.SampleTraffic(60001u * static_cast<uint32_t>(i + 1), c.state);
  }

  w.show();
  const char* names[] = {"rooms", "connections", "log", "traffic"};
  for (int tab = 0; tab < 4; ++tab) {
    SCOPED_TRACE(names[tab]);
    w.Pages()->setCurrentIndex(tab);
    if (tab == 3) {
      // Changing the index in code does not send activated, so it is emitted as well. Without it
      // the graph would keep its step, and ExpectGraphLine counts on two samples to a column.
      w.PeriodBox()->setCurrentIndex(0);
      emit w.PeriodBox()->activated(0);
    }
    // Lets the newly chosen page be laid out before the grab, since positions are read from the
    // widgets afterwards.
    QApplication::processEvents();
    const QString path = OutputDir() + "/MainWindow-" + names[tab] + ".png";
    const QPixmap shot = w.grab();
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    EXPECT_TRUE(QFile::exists(path));
    const QImage img = shot.toImage();
    switch (tab) {
      case 0:
        ExpectRoomRows(PartOf(img, &w, w.RoomList()->viewport()), w.RoomList()->font());
        break;
      case 1:
        ExpectConnectionRows(PartOf(img, &w, w.ConnectionList()->viewport()));
        break;
      case 2:
        ExpectLogLines(PartOf(img, &w, w.LogView()->viewport()), w.LogView());
        break;
      case 3:
        // The widget must be exactly as large as the graph, or the fixed pixel positions in
        // ExpectGraphLine would not match the drawing.
        ASSERT_EQ(w.GraphImage()->size(), c.traffic.Graph().size());
        ExpectGraphLine(PartOf(img, &w, w.GraphImage()));
        break;
    }
  }
}

}  // namespace
}  // namespace zul
