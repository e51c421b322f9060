#pragma once
// The whole server core in this process, listening on an ephemeral port of 127.0.0.1, with
// clients over real sockets. The test thread is the main thread: clients keep its event loop
// going while they wait.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "accounts/FileAccountStore.h"
#include "accounts/SqlAccountStore.h"
#include "app/ServerCore.h"
#include "zulclient/ClientConnection.h"

// The server tests name every layer's types without qualification.
namespace zul {
using namespace zul::app;
using namespace zul::protocol;
using namespace zul::server;
using namespace zul::settings;
using namespace zul::state;
}  // namespace zul

namespace zul::test {
using namespace zul::net;
using namespace zul::app;

inline void EnsureApp() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "server_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
  }
}

inline void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 2); }

inline bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    Pump();
  }
  return true;
}

struct LiveServer {
  QTemporaryDir dir;
  std::unique_ptr<ServerCore> core;

  explicit LiveServer(const std::string& type = "package", const std::string& extraIni = "") {
    EnsureApp();
    QFile ini(dir.filePath("zul-server.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(("[ServerType]\nproduct_type=" + type + "\n" + extraIni).c_str());
    ini.close();
    core = std::make_unique<ServerCore>(dir.path());
    core->SetPort(0);
    core->Activation().Activate();
    core->ToggleRunning();
    // The stores open on their own thread: a test starts once they have.
    core->Accounts().Wait([](server::AccountStores&) {});
  }
  ~LiveServer() {
    core->Shutdown();
    core.reset();
  }

  int Port() const { return core->ListeningPort(); }
  state::ServerState& State() { return core->State(); }

  // An account of the record-file user database.
  void AddAccount(const std::string& id, const std::string& password,
                  const std::string& nick = "nic") {
    core->Accounts().Wait([&](server::AccountStores& a) {
      a.File->AddAccount(QString::fromLatin1(id.c_str()), QString::fromLatin1(password.c_str()),
                         QString::fromLatin1(nick.c_str()));
    });
  }

  std::unique_ptr<client::Connection> Connect() {
    auto c = std::make_unique<client::Connection>();
    if (!c->Connect("127.0.0.1", Port(), Pump)) return nullptr;
    return c;
  }

  // A connected client that has logged in and read its login reply.
  // A parallel run keeps password checks and the store busy; only a failure waits it out.
  std::unique_ptr<client::Connection> LoggedIn(const std::string& id, const std::string& pw = "secret1") {
    auto c = Connect();
    if (!c || !c->Send(client::Login(id, pw))) return nullptr;
    auto reply = c->NextOf(0, 15000);
    return reply ? std::move(c) : nullptr;
  }

  // A new account of the account table (service mode), logged in.
  std::unique_ptr<client::Connection> TableAccount(const std::string& id) {
    auto c = Connect();
    if (!c || !c->Send(client::CreateAccount(id, "secret1", "")) || !c->NextOf(192)) return nullptr;
    if (!c->Send(client::Login(id, "secret1")) || !c->NextOf(0)) return nullptr;
    return c;
  }

  bool LogHas(const QString& line) const { return core->MessageLog().Lines().contains(line); }
  bool LogContains(const QString& part) const {
    for (const QString& l : core->MessageLog().Lines())
      if (l.contains(part)) return true;
    return false;
  }
};

}  // namespace zul::test

namespace zul::test {

// The codes of every message that arrives within `ms`, keep-alives left out.
inline std::vector<int> CodesWithin(client::Connection& c, int ms) {
  std::vector<int> codes;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    auto f = c.Next(int(ms - t.elapsed()));
    if (!f) break;
    if (f->Code != 112) codes.push_back(f->Code);
  }
  return codes;
}

inline bool Contains(const std::vector<int>& v, int code) {
  return std::find(v.begin(), v.end(), code) != v.end();
}

}  // namespace zul::test
