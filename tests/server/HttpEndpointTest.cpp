/*
 * Drives the HTTP endpoint over loopback with plain sockets and compares the raw bytes that come
 * back. The endpoint runs on the test's own event loop, so it makes progress just while a test
 * pumps that loop; a client read that blocked would stop both sides. Requests therefore go out
 * directly, and answers are gathered by polling inside PumpUntil until the endpoint closes the
 * connection. The handler notes the paths it is given and repeats them in the body, which shows
 * whether a request got as far as the handler.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <memory>
#include <string>
#include <vector>

#include "LiveServer.h"
#include "net/HttpEndpoint.h"

namespace zul::test {
namespace {

// Short, so the tests that wait for a silent client to be dropped stay quick.
constexpr int TimeoutMs = 500;

// A plain socket to the endpoint; reads while the event loop runs.
class RawClient {
 public:
  // Connected means that the kernel has completed the connection; the endpoint may not have
  // accepted it yet.
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // Everything until the endpoint closes; false when it did not within `ms`.
  bool ReadUntilClosed(int ms = 3000) {
    return PumpUntil([this] { return Poll(); }, ms);
  }
  // Reads what is there; true once the endpoint has closed.
  bool Poll() {
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        got_.append(buf, size_t(n));
        continue;
      }
      if (n == 0) return true;
      // With nothing to read yet this is false, and PumpUntil runs the event loop again before the
      // next try.
      return errno != EAGAIN && errno != EWOULDBLOCK;  // a reset ends it too
    }
  }
  const std::string& Got() const { return got_; }
  // If no line end has come, find gives npos and the whole text is returned.
  std::string StatusLine() const { return got_.substr(0, got_.find("\r\n")); }
  std::string Body() const {
    const size_t at = got_.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : got_.substr(at + 4);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string got_;
};

struct Endpoint {
  // Declared before `http` so that it is destroyed after it, since the handler writes into it.
  std::vector<std::string> paths;
  std::unique_ptr<net::HttpEndpoint> http;
  Endpoint() {
    EnsureApp();
    http = std::make_unique<net::HttpEndpoint>(
        [this](const QByteArray& path) {
          paths.push_back(path.toStdString());
          return net::HttpEndpoint::Response{200, "text/plain", "seen " + path};
        },
        TimeoutMs);
    // Port 0 lets the system choose a free port; Port() tells which one it was.
    EXPECT_TRUE(http->Listen(QHostAddress::LocalHost, 0));
  }
  int Port() const { return http->Port(); }
};

TEST(HttpEndpoint, AnswersEachRequestOnceAndCloses) {
  struct Case {
    std::string request;
    std::string status;
    std::string path;  // what the handler was given; empty: not asked
  };
  // The cases also show that the query is cut from the path and that a 1.0 request gets a 1.1
  // status line. The last one never sends the blank line that ends the headers: its size alone
  // brings the 431.
  const std::vector<Case> cases = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "/metrics"},
      {"GET /health?verbose=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "/health"},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
      {"GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"hello there\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"GET / SMTP/1.0\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"GET /x HTTP/1.1\r\n" + std::string(net::HttpEndpoint::MaxRequestBytes, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large", ""},
  };
  Endpoint e;
  for (const Case& c : cases) {
    e.paths.clear();
    RawClient client(e.Port());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(c.request));
    ASSERT_TRUE(client.ReadUntilClosed()) << c.request.substr(0, 40);
    EXPECT_EQ(client.StatusLine(), c.status) << c.request.substr(0, 40);
    if (c.path.empty()) {
      EXPECT_TRUE(e.paths.empty()) << c.request.substr(0, 40);
      continue;
    }
    ASSERT_EQ(e.paths, std::vector<std::string>{c.path});
    EXPECT_EQ(client.Body(), "seen " + c.path);
    // The 5 is the length of "seen ", so "/metrics" with its 8 characters gives 13.
    EXPECT_NE(client.Got().find("\r\nContent-Length: " + std::to_string(5 + c.path.size()) + "\r\n"),
              std::string::npos)
        << client.Got();
  }
  EXPECT_TRUE(PumpUntil([&] { return e.http->Clients() == 0; }));
}

TEST(HttpEndpoint, ARequestInPiecesIsAnsweredWhenWhole) {
  Endpoint e;
  RawClient client(e.Port());
  // The cuts fall inside the method, inside the path, between CR and LF, and before the last blank
  // line.
  for (const char* piece : {"GE", "T /me", "trics HTTP/1.1\r", "\nHost: x\r\n", "\r\n"}) {
    EXPECT_TRUE(e.paths.empty());
    ASSERT_TRUE(client.Send(piece));
    // Lets the endpoint read this piece by itself before the next one is sent; otherwise they
    // could arrive as one.
    for (int i = 0; i < 20; ++i) Pump();
  }
  ASSERT_TRUE(client.ReadUntilClosed());
  EXPECT_EQ(client.StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(e.paths, std::vector<std::string>{"/metrics"});
}

// A client that says nothing is dropped after the timeout, and holds nobody up meanwhile.
TEST(HttpEndpoint, SilentClientIsDroppedAndOthersAreServedMeanwhile) {
  Endpoint e;
  RawClient silent(e.Port());
  ASSERT_TRUE(silent.Send("GET /metrics HTTP/1.1\r\n"));  // never finished
  QElapsedTimer t;
  t.start();
  RawClient other(e.Port());
  ASSERT_TRUE(other.Send("GET /health HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(other.ReadUntilClosed());
  EXPECT_EQ(other.StatusLine(), "HTTP/1.1 200 OK");
  // Being answered before the timeout shows that the other client did not have to wait for the
  // silent one to be dropped.
  EXPECT_LT(t.elapsed(), TimeoutMs);
  ASSERT_TRUE(silent.ReadUntilClosed(TimeoutMs * 10));
  // The timer starts a little after the silent client connected, so the drop may come slightly
  // early by this clock; 50 ms allow for that.
  EXPECT_GE(t.elapsed(), TimeoutMs - 50);
  EXPECT_EQ(silent.Got(), "");
  EXPECT_EQ(e.paths, std::vector<std::string>{"/health"});
}

TEST(HttpEndpoint, ClientsPastTheMostAreClosedAtAccept) {
  Endpoint e;
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < net::HttpEndpoint::MaxClients; ++i) {
    held.push_back(std::make_unique<RawClient>(e.Port()));
    ASSERT_TRUE(held.back()->Connected());
  }
  ASSERT_TRUE(PumpUntil([&] { return e.http->Clients() == net::HttpEndpoint::MaxClients; }));
  RawClient extra(e.Port());
  // The result is not checked, because the endpoint may close this connection before the bytes are
  // sent.
  extra.Send("GET /metrics HTTP/1.1\r\n\r\n");
  // Half the timeout: a close within it comes from the limit on clients and not from the drop of
  // silent ones.
  ASSERT_TRUE(extra.ReadUntilClosed(TimeoutMs / 2));
  EXPECT_EQ(extra.Got(), "");
  EXPECT_TRUE(e.paths.empty());
  // Once the idle ones are dropped there is room again.
  ASSERT_TRUE(PumpUntil([&] { return e.http->Clients() == 0; }, TimeoutMs * 10));
  RawClient later(e.Port());
  later.Send("GET /metrics HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(later.ReadUntilClosed());
  EXPECT_EQ(later.StatusLine(), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace zul::test
