/*
 * Checks what MetricsEndpoint reports about a ServerCore, over a real socket through Get and by
 * direct calls to Answer and Gauges. Core prepares a server that is configured but not started, so
 * a test can watch it go up and down; LiveServer is used where a running one is needed. The
 * metrics port has to be chosen before the ini is written, since the endpoint takes it from there.
 * Get keeps the test thread's event loop going while it waits.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "LiveServer.h"
#include "app/MetricsEndpoint.h"

namespace zul::test {
namespace {

// Port 0 lets the system pick; the probe closes on return, which frees the number for the endpoint
// to bind.
int FreeTcpPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// One GET over a real socket; the status line and the body.
std::pair<QByteArray, QByteArray> Get(int port, const QByteArray& path) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, quint16(port));
  // A connection not made within PumpUntil's 3 seconds gives two empty arrays, which match no
  // expected status line.
  if (!PumpUntil([&] { return s.state() == QAbstractSocket::ConnectedState; })) return {};
  s.write("GET " + path + " HTTP/1.1\r\nHost: test\r\n\r\n");
  QByteArray got;
  // The end of the answer is the server closing the connection; no Content-Length is read.
  PumpUntil([&] {
    got += s.readAll();
    return s.state() == QAbstractSocket::UnconnectedState;
  });
  got += s.readAll();
  // The body starts 4 bytes on, past the blank line: a 200 from /health splits into "HTTP/1.1 200
  // OK" and "ok\n". Without a blank line the body is empty.
  const qsizetype head = got.indexOf("\r\n\r\n");
  return {got.left(got.indexOf("\r\n")), head < 0 ? QByteArray() : got.mid(head + 4)};
}

// Members are destroyed in reverse order, so the server is gone before its temporary folder is
// removed.
struct Core {
  QTemporaryDir dir;
  int metricsPort = FreeTcpPort();
  std::unique_ptr<ServerCore> core;
  explicit Core(const std::string& type) {
    EnsureApp();
    QFile ini(dir.filePath("zul-server.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(("[ServerType]\nproduct_type=" + type + "\n[Admin]\nMetricsListen=127.0.0.1:" +
               std::to_string(metricsPort) + "\n")
                  .c_str());
    // Closing flushes the settings to disk before ServerCore is built on the folder.
    ini.close();
    core = std::make_unique<ServerCore>(dir.path());
    core->SetPort(0);
  }
  ~Core() { core->Shutdown(); }
};

class HealthCheck : public testing::TestWithParam<const char*> {};

// 503 before the start and after the stop, 200 while listening with the store open.
TEST_P(HealthCheck, IsUpOnlyWhileListeningWithTheStoreOpen) {
  Core c(GetParam());
  // Declared after the core it refers to, so it is destroyed first.
  app::MetricsEndpoint metrics(*c.core);
  ASSERT_TRUE(metrics.Start());
  EXPECT_EQ(metrics.Port(), c.metricsPort);
  EXPECT_EQ(Get(c.metricsPort, "/health").first, "HTTP/1.1 503 Service Unavailable");
  c.core->Activation().Activate();
  // Each round toggles twice, a start and a stop; the second shows that a server stopped once
  // becomes healthy again.
  for (int round = 0; round < 2; ++round) {
    c.core->ToggleRunning();
    // Listening, the table's open still on the store thread: not yet.
    if (std::string(GetParam()) == "service") {
      // Asked directly, because Get would pump events and give the store time to finish opening.
      const net::HttpEndpoint::Response r = metrics.Answer("/health");
      EXPECT_EQ(r.Status, 503) << round;
      EXPECT_EQ(r.Body, "account store not open\n") << round;
    }
    ASSERT_TRUE(PumpUntil([&] { return c.core->StoreOpen(); })) << round;
    EXPECT_EQ(Get(c.metricsPort, "/health"), std::make_pair(QByteArray("HTTP/1.1 200 OK"), QByteArray("ok\n")));
    c.core->ToggleRunning();
    EXPECT_EQ(Get(c.metricsPort, "/health").first, "HTTP/1.1 503 Service Unavailable") << round;
  }
  EXPECT_EQ(Get(c.metricsPort, "/other").first, "HTTP/1.1 404 Not Found");
}

INSTANTIATE_TEST_SUITE_P(Modes, HealthCheck, testing::Values("package", "service"));

TEST(MetricsEndpoint, CountsConnectionsByState) {
  LiveServer s;
  s.AddAccount("alice", "secret1");
  // Start is not called here: Gauges and Answer work without a listening port.
  app::MetricsEndpoint metrics(*s.core);
  auto alice = s.LoggedIn("alice");
  auto stranger = s.Connect();
  ASSERT_TRUE(alice && stranger);
  // A client's connect can succeed before the server has accepted it, so the count is awaited
  // before the gauges are taken.
  ASSERT_TRUE(PumpUntil([&] { return s.core->Listener().ConnectionCount() == 2; }));
  const server::MetricsGauges g = metrics.Gauges();
  EXPECT_EQ(g.LoggedIn, 1);
  EXPECT_EQ(g.BeforeLogin, 1);
  EXPECT_EQ(g.Suspended, 0);
  EXPECT_EQ(g.UsersOnline, 1);
  EXPECT_TRUE(g.Listening && g.StoreOpen);
  EXPECT_EQ(g.Mode, "package");
  const net::HttpEndpoint::Response r = metrics.Answer("/metrics");
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.ContentType, "text/plain; version=0.0.4; charset=utf-8");
  // The line breaks on both sides make this a whole-line match: a value of 10 would not pass.
  EXPECT_TRUE(r.Body.contains("\nzul_users_online 1\n")) << r.Body.toStdString();
}

// A port that is taken is logged; the server goes on without metrics.
TEST(MetricsEndpoint, PortInUseIsLogged) {
  Core c("package");
  QTcpServer holder;
  // The port is taken after the core is built and before Start, so it is Start that meets the
  // conflict.
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, quint16(c.metricsPort)));
  app::MetricsEndpoint metrics(*c.core);
  EXPECT_FALSE(metrics.Start());
  EXPECT_EQ(metrics.Port(), 0);
  bool logged = false;
  // The reason after the colon is left open; only the address and port are compared.
  for (const QString& l : c.core->MessageLog().Lines())
    logged = logged || l.startsWith(QStringLiteral("Cannot serve metrics on 127.0.0.1:%1 : ").arg(c.metricsPort));
  EXPECT_TRUE(logged) << c.core->MessageLog().Lines().join('\n').toStdString();
}

}  // namespace
}  // namespace zul::test
