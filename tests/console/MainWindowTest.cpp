#include <gtest/gtest.h>

#include <QDateTime>
#include <chrono>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "server/ConnectedUserList.h"
#include "server/MessageLog.h"
#include "state/ServerState.h"
#include "server/TrafficHistory.h"
#include "console/MainWindow.h"

namespace zul {
using namespace zul::state;
using namespace zul::server;
using namespace zul::console;
using namespace zul::settings;
namespace {

// A local date and time as the room keeps it.
std::chrono::system_clock::time_point At(const QDate& date, const QTime& time) {
  return std::chrono::system_clock::time_point(
      std::chrono::milliseconds(QDateTime(date, time).toMSecsSinceEpoch()));
}

void EnsureApp() {
  if (QApplication::instance()) return;
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                 : qgetenv("QT_QPA_PLATFORM"));
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

QString OutputDir() {
  const QString dir = qEnvironmentVariable("ZUL_TEST_OUTPUT", ZUL_TEST_OUTPUT_DIR);
  QDir().mkpath(dir);
  return dir;
}

// The core objects a window shows, and the window.
struct Console {
  QTemporaryDir dir;
  ServerState state{25, 50};
  MessageLog log{dir.path()};
  TrafficHistory traffic;
  ConnectedUserList users;
  std::unique_ptr<MainWindow> form;

  explicit Console(ServerMode type = ServerMode::Package) {
    EnsureApp();
    traffic.Open(dir.path(), state);
    form = std::make_unique<MainWindow>(state, log, traffic, users, type);
  }
};

QMenu* MenuNamed(MainWindow& w, const char* name) {
  return w.menuBar()->findChild<QMenu*>(name);
}

QStringList Items(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << a->objectName() + "=" + a->text();
  return out;
}

QRgb Px(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

TEST(MainWindow, CaptionTabsHeadersAndStatusBars) {
  Console c;
  MainWindow& w = *c.form;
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
      {"HeaderControl2", {"K", "NUM", "HOST", "POP", "TITLE"}, {20, 40, 100, 80, 430}},
      {"HeaderControl1",
       {"ID", "Location", "To Client", "From Client", "ip address", "VPN"},
       {100, 100, 100, 100, 200, 50}},
  };
  for (const auto& h : headers) {
    auto* header = w.findChild<QHeaderView*>(h.name);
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
  emit w.PeriodBox()->activated(0);
  EXPECT_EQ(c.traffic.GraphStep(), 2);
}

TEST(MainWindow, MenusByServerType) {
  const QStringList full{"Start1=Start", "Recording1=Recording", "SetPrice1=Set Price",
                         "SendMessageToAllUsers1=Send Message To All Users",
                         "ZULDNSSetting1=ZUL DNS Setting"};
  const QStringList fullData{"UserAccounts1=User Accounts", "icketHouse1=Tickets",
                             "CreditOrder1=Credit Order"};
  const QStringList rebuilt{"ServerStart=Start", "ServerMessageToAll=Send Message To All"};
  const QStringList rebuiltData{"UserAccount=User Account"};
  struct Case {
    ServerMode type;
    QStringList operation, data;
    const char* startItem;
  };
  const Case cases[] = {
      {ServerMode::Service, full, fullData, "Start1"},
      {ServerMode::PremiumService, full, fullData, "Start1"},
      {ServerMode::Package, rebuilt, rebuiltData, "ServerStart"},
      {ServerMode::IdcPackage, rebuilt, rebuiltData, "ServerStart"},
      {ServerMode::Custom, full, fullData, "Start1"},
  };
  for (const auto& k : cases) {
    Console c(k.type);
    MainWindow& w = *c.form;
    QStringList top;
    for (QAction* a : w.menuBar()->actions()) top << a->text();
    EXPECT_EQ(top, (QStringList{"File", "Operation", "Data", "About"})) << int(k.type);
    EXPECT_EQ(Items(MenuNamed(w, "File1")), (QStringList{"SaveLog2=Save Log", "Exit1=Exit"}));
    EXPECT_EQ(Items(MenuNamed(w, "Operation1")), k.operation) << int(k.type);
    EXPECT_EQ(Items(MenuNamed(w, "Data1")), k.data) << int(k.type);
    EXPECT_EQ(Items(MenuNamed(w, "About1")), QStringList{"CallDNS=What is ZUL"});
    EXPECT_EQ(w.StartItem()->objectName(), k.startItem);
    if (auto* rec = w.findChild<QAction*>("Recording1")) EXPECT_FALSE(rec->isEnabled());

    int starts = 0;
    QObject::connect(&w, &MainWindow::startStopRequested, [&] { ++starts; });
    w.StartItem()->trigger();
    EXPECT_EQ(starts, 1);
    w.setStartCaption("Stop");
    EXPECT_EQ(w.StartItem()->text(), "Stop");
  }
}

TEST(MainWindow, MenuItemsRaiseTheirSignals) {
  Console c(ServerMode::Service);
  MainWindow& w = *c.form;
  QStringList fired;
  auto note = [&](const char* what) { return [&fired, what] { fired << what; }; };
  QObject::connect(&w, &MainWindow::exitRequested, note("exit"));
  QObject::connect(&w, &MainWindow::setPriceRequested, note("price"));
  QObject::connect(&w, &MainWindow::sendMessageToAllRequested, note("message"));
  QObject::connect(&w, &MainWindow::dnsSettingRequested, note("dns"));
  QObject::connect(&w, &MainWindow::userAccountsRequested, note("accounts"));
  QObject::connect(&w, &MainWindow::ticketsRequested, note("tickets"));
  QObject::connect(&w, &MainWindow::creditOrderRequested, note("orders"));
  QObject::connect(&w, &MainWindow::whatIsZulRequested, note("about"));
  for (const char* name : {"Exit1", "SetPrice1", "SendMessageToAllUsers1", "ZULDNSSetting1",
                           "UserAccounts1", "icketHouse1", "CreditOrder1", "CallDNS"})
    w.findChild<QAction*>(name)->trigger();
  EXPECT_EQ(fired, (QStringList{"exit", "price", "message", "dns", "accounts", "tickets",
                                "orders", "about"}));
}

TEST(MainWindow, FirstActivationIsSignalledOnce) {
  Console c;
  int first = 0, every = 0;
  QObject::connect(c.form.get(), &MainWindow::firstActivated, [&] { ++first; });
  QObject::connect(c.form.get(), &MainWindow::activated, [&] { ++every; });
  for (int i = 0; i < 3; ++i) {
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(c.form.get(), &activate);
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(every, 3);
}

OnlineUser& LoggedIn(ServerState& st, const char* id, int room, int sent, int read) {
  OnlineUser& u = *st.FreeUsers.front();
  st.FreeUsers.pop_front();
  u.UserID = id;
  u.RoomNo = room;
  u.SentBytes = sent;
  u.ReadBytes = read;
  u.RemoteAddress = "10.0.0.7";
  u.LocalAddress = "192.168.1.7";
  return u;
}

TEST(MainWindow, ConnectionRowTexts) {
  ServerState st(25, 50);
  struct Case {
    int room, sent, read;
    uint8_t same;
    QStringList want;
  };
  const Case cases[] = {
      {0, 12500, 0, 0, {"u", "lobby", "20 kbps", "0 kbps", "10.0.0.7"}},
      {3, 624, 625, 1, {"u", "#3", "0 kbps", "1 kbps", "10.0.0.7/192.168.1.7"}},
      {25, 2000000000, 7, 2, {"u", "#25", "3200000 kbps", "0 kbps", "10.0.0.7"}},
  };
  for (const auto& k : cases) {
    OnlineUser& u = LoggedIn(st, "u", k.room, k.sent, k.read);
    u.SameAddress = k.same;
    EXPECT_EQ(ConnectionRow(u), k.want);
  }
}

TEST(MainWindow, RoomRowTexts) {
  ServerState st(25, 50);
  Room& room = *st.RoomAt(3);
  RoomRowTexts free = RoomRow(room, 3);
  EXPECT_FALSE(free.InUse);
  EXPECT_EQ(free.Available, "[003]      Room Is Available...");
  EXPECT_EQ(RoomRow(room, 42).Available, "[042]      Room Is Available...");
  EXPECT_EQ(RoomRow(room, 250).Available, "[250]      Room Is Available...");

  room.InUse = 1;
  room.Password = "pw";
  room.Capacity = 10;
  room.Members = {nullptr, std::make_shared<UserCell>()};
  room.HostID = "alice";
  room.Title = "ABTalk about trains";
  room.Created = At(QDate(2024, 2, 3), QTime(4, 5, 6));
  const RoomRowTexts t = RoomRow(room, 3);
  EXPECT_TRUE(t.InUse);
  EXPECT_TRUE(t.Locked);
  EXPECT_EQ(t.Population, "2/10");
  EXPECT_EQ(t.Host, "alice");
  EXPECT_EQ(t.Title, "Talk about trains");
  const QLocale sys = QLocale::system();
  EXPECT_EQ(t.Created, sys.toString(QDate(2024, 2, 3), QLocale::ShortFormat) +
                           sys.toString(QTime(4, 5, 6), QLocale::LongFormat));
  room.Password.clear();
  EXPECT_FALSE(RoomRow(room, 3).Locked);
}

// Renders the list and returns its viewport image.
QImage RenderList(MainWindow& w, QListView* list, int tab) {
  w.Pages()->setCurrentIndex(tab);
  w.show();
  QApplication::processEvents();
  return list->viewport()->grab().toImage();
}

TEST(MainWindow, RoomRowsAlternateSilverAndWhiteAndShowTheNamedRoom) {
  Console c;
  MainWindow& w = *c.form;
  c.state.RoomAt(5)->InUse = 1;
  c.state.RoomAt(5)->Password = "x";
  w.addRoomRow(5);
  w.addRoomRow(2);
  w.addRoomRow(9);
  w.removeRoomRow(2);
  EXPECT_EQ(w.RoomRowCount(), 2);
  w.RoomList()->setCurrentIndex(w.RoomList()->model()->index(1, 0));
  const QImage img = RenderList(w, w.RoomList(), 0);
  EXPECT_EQ(Px(img, 700, 2), 0xC0C0C0u);       // row 0: silver
  EXPECT_EQ(Px(img, 700, 24 + 2), 0xFFFF00u);  // row 1, selected: yellow
  EXPECT_EQ(Px(img, 700, 48 + 2), 0xFFFFFFu);  // below the rows: the empty list
  // The lock of room 5 is drawn in row 0 at (10, 0), 16 x 16.
  bool lockPixels = false;
  for (int y = 0; y < 16; ++y)
    for (int x = 10; x < 26; ++x) lockPixels |= Px(img, x, y) == 0xE6B41Eu;
  EXPECT_TRUE(lockPixels);
  EXPECT_TRUE(c.log.Lines().isEmpty()) << "no drawing failure for real rooms";

  w.addRoomRow(99);  // no such room: reported as a drawing failure
  RenderList(w, w.RoomList(), 0);
  EXPECT_TRUE(c.log.Lines().contains("Exception in Drawing Roomlist..."));
}

TEST(MainWindow, ConnectionRowsFollowTheListAndDropUsersThatLeft) {
  Console c;
  MainWindow& w = *c.form;
  OnlineUser& a = LoggedIn(c.state, "alice", 0, 12500, 0);
  OnlineUser& b = LoggedIn(c.state, "bob", 3, 0, 0);
  auto refA = std::make_shared<UserCell>(UserCell{&a});
  auto refB = std::make_shared<UserCell>(UserCell{&b});
  w.addConnectionRow("alice", refA);
  w.addConnectionRow("bob", refB);
  EXPECT_EQ(c.users.Text(), "alice\r\nbob\r\n");
  const QImage img = RenderList(w, w.ConnectionList(), 1);
  EXPECT_EQ(Px(img, 700, 2), 0xC0C0C0u);
  EXPECT_EQ(Px(img, 700, 16 + 2), 0xFFFFFFu);
  EXPECT_EQ(w.ConnectionList()->model()->rowCount(), 2);

  refA->User = nullptr;  // the connection let go
  w.refreshConnections();
  RenderList(w, w.ConnectionList(), 1);
  QApplication::processEvents();
  EXPECT_EQ(c.users.Text(), "bob\r\n");
  EXPECT_EQ(w.ConnectionList()->model()->rowCount(), 1);
  w.removeConnectionRow("bob");
  EXPECT_EQ(w.ConnectionList()->model()->rowCount(), 0);
}

TEST(MainWindow, LogLinesAndTrafficFiguresReachTheView) {
  Console c;
  MainWindow& w = *c.form;
  c.log.AddLog("first");
  c.log.ViewLine("second");
  EXPECT_EQ(w.LogView()->toPlainText(), "first\nsecond");

  c.state.TotalSent = 5000;
  c.state.TotalRead = 2500;
  ASSERT_TRUE(c.traffic.SampleTraffic(60001, c.state));
  EXPECT_EQ(w.PanelText(4), "5");
  EXPECT_EQ(w.PanelText(5), "2");
  EXPECT_EQ(w.PanelText(6), "7");
}

TEST(MainWindow, GraphFollowsTheImageSizeAndShowsThePeriodLabel) {
  Console c;
  MainWindow& w = *c.form;
  w.Pages()->setCurrentIndex(3);
  w.show();
  QApplication::processEvents();
  EXPECT_EQ(c.traffic.Graph().size(), w.GraphImage()->size());
  emit w.PeriodBox()->activated(1);  // "Week"
  const QImage& g = c.traffic.Graph();
  int lime = 0, elsewhere = 0;
  for (int y = 0; y < g.height(); ++y)
    for (int x = 0; x < g.width(); ++x) {
      const QColor px = g.pixelColor(x, y);
      if (px.green() > 150 && px.red() < 100 && px.blue() < 100)
        ++((x >= 30 && x < 300 && y >= 12 && y < 30) ? lime : elsewhere);
    }
  EXPECT_GT(lime, 20) << "the label is drawn in lime at (30, 12)";
  EXPECT_EQ(elsewhere, 0);
}

// A populated console, each tab written to a PNG for a person to look at.
TEST(MainWindow, RendersEachTabToPng) {
  Console c(ServerMode::Service);
  MainWindow& w = *c.form;
  Room& r1 = *c.state.RoomAt(1);
  r1.InUse = 1;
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
  for (int n : {1, 2, 7}) w.addRoomRow(n);

  OnlineUser& a = LoggedIn(c.state, "alice", 1, 12500, 3000);
  OnlineUser& b = LoggedIn(c.state, "bob", 0, 250, 100);
  b.SameAddress = 1;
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
    total += (i % 40) * 100000;
    c.state.TotalSent = total / 2;
    c.state.TotalRead = total - total / 2;
    c.traffic.SampleTraffic(60001u * static_cast<uint32_t>(i + 1), c.state);
  }

  w.show();
  const char* names[] = {"rooms", "connections", "log", "traffic"};
  for (int tab = 0; tab < 4; ++tab) {
    w.Pages()->setCurrentIndex(tab);
    if (tab == 3) {
      w.PeriodBox()->setCurrentIndex(0);
      emit w.PeriodBox()->activated(0);
    }
    QApplication::processEvents();
    const QString path = OutputDir() + "/MainWindow-" + names[tab] + ".png";
    ASSERT_TRUE(w.grab().save(path)) << path.toStdString();
    EXPECT_TRUE(QFile::exists(path));
  }
}

}  // namespace
}  // namespace zul
