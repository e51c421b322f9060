#pragma once
// What the console's tests share: the application, the server objects the windows show, and
// ways to look at what a widget drew.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QRect>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "server/AccountStoreThread.h"
#include "server/StoreGate.h"
#include "server/ConnectedUserList.h"
#include "server/MessageLog.h"
#include "server/TrafficHistory.h"
#include "state/ServerState.h"

namespace zul::console_test {

inline void EnsureApp() {
  if (QApplication::instance()) return;
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// Where renders for a person to look at are written.
inline QString OutputDir() {
  const QString dir = qEnvironmentVariable("ZUL_TEST_OUTPUT", ZUL_TEST_OUTPUT_DIR);
  QDir().mkpath(dir);
  return dir;
}

// A local date and time as the room keeps it.
inline std::chrono::system_clock::time_point At(const QDate& date, const QTime& time) {
  return std::chrono::system_clock::time_point(
      std::chrono::milliseconds(QDateTime(date, time).toMSecsSinceEpoch()));
}

// Takes a free user and logs it in with the given figures.
inline state::OnlineUser& LoggedIn(state::ServerState& st, const char* id, int room, int sent,
                                   int read) {
  state::OnlineUser& u = *st.FreeUsers.front();
  st.FreeUsers.pop_front();
  u.UserID = id;
  u.RoomNo = room;
  u.SentLastSecond = sent;
  u.ReadLastSecond = read;
  u.RemoteAddress = "10.0.0.7";
  return u;
}

// The server objects the console's views read.
struct Core {
  QTemporaryDir dir;
  state::ServerState state{25, 50};
  server::MessageLog log{dir.path()};
  server::TrafficHistory traffic;
  server::ConnectedUserList users;

  Core() {
    EnsureApp();
    traffic.Open(dir.path(), state);
  }
};

// Runs the event loop until `done` holds, at most `timeoutMs`; false when it never did.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

// Waits until every request already sent to the store thread, and every request the
// window sends on their answers, has come back. `Window` has Busy().
template <class Window>
bool Settle(server::AccountStoreThread& store, const Window& window) {
  auto through = std::make_shared<bool>(false);
  store.Post([](server::AccountStores&) {}, [through](std::exception_ptr) { *through = true; });
  return WaitUntil([&] { return *through && !window.Busy(); });
}

inline QRgb Px(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

// The part of a grab of `top` that `part` covers, in `part`'s own coordinates.
inline QImage PartOf(const QImage& grab, const QWidget* top, const QWidget* part) {
  return grab.copy(QRect(part->mapTo(top, QPoint(0, 0)), part->size()));
}

// Pixels inside `area` dark enough to be black text on a light row (lighter rows are
// silver, 192, or white).
inline int DarkPixels(const QImage& img, const QRect& area) {
  const QRect r = area.intersected(img.rect());
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += qGray(img.pixel(x, y)) < 110;
  return n;
}

inline int PixelsOf(const QImage& img, const QRect& area, QRgb colour) {
  const QRect r = area.intersected(img.rect());
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += Px(img, x, y) == (colour & 0xFFFFFF);
  return n;
}

using test::StoreGate;

// Typing and clicking without QtTest: the events a real keyboard and mouse would send.
inline void TypeKeys(QWidget* w, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &release);
  }
}

inline void PressKey(QWidget* w, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
}

inline void Click(QWidget* w, const QPoint& at) {
  const QPointF p(at), g(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

// Writes the window to a PNG for a person to look at; returns what was written.
inline QImage SaveRender(QWidget& w, const char* file) {
  const QString path = QDir(OutputDir()).filePath(file);
  const QPixmap shot = w.grab();
  EXPECT_TRUE(shot.save(path)) << path.toStdString();
  EXPECT_GT(QFileInfo(path).size(), 1000);
  return shot.toImage();
}

}  // namespace zul::console_test
