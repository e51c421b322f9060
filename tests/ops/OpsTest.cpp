// The real server binary run headless as a service manager runs it: its metrics under a
// scripted load, read through a strict parser of the exposition format, and its readiness
// and stop told to a notify socket of the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "soak/QuietPort.h"
#include "zulclient/ClientConnection.h"

namespace client = zul::client;

namespace {

using zul::soak::Accepts;

// Two servers' ports apart within one run.
int FreePort() {
  // The process id is spread by a large odd factor and mixed with the time, so two test processes
  // started in the same second still begin from different seeds.
  static uint32_t seed = uint32_t(getpid()) * 2654435761u ^ uint32_t(time(nullptr));
  // One step of a linear congruential generator; unsigned arithmetic wraps by rule. The seed is
  // static, so the second call in a test hands QuietPort another value than the first.
  seed = seed * 1103515245u + 12345u;
  return zul::soak::QuietPort(seed);
}

// One GET, read until the server closes: the whole answer.
std::string HttpGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  timeval tv{5, 0};
  // The timeout holds for one recv call, not the whole answer: a server that keeps the connection
  // open ends the read after five silent seconds instead of hanging the test.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // A refused connection or a short send leaves the answer empty, which the callers notice as a
  // wrong status line.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: test\r\n\r\n";
    // MSG_NOSIGNAL turns a send to a closed peer into an error; otherwise SIGPIPE would end the
    // whole test process.
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
      char buf[4096];
      for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
    }
  }
  close(fd);
  return got;
}

// Without a line end, find gives npos and substr returns the whole answer, so an empty answer
// stays empty and nothing throws.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string Body(const std::string& answer) {
  // The blank line ends the headers, and its four bytes are skipped. An answer without one has no
  // body.
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// Runs a shell command and returns its standard output. `status` gets the wait status of pclose, 0
// only for a normal exit with code 0; when popen fails it keeps the caller's value, so callers
// should start it as a failure.
std::string Run(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  status = pclose(p);
  return out;
}

// The samples by "name{labels}", as the parser read them; fails the test on its refusal.
std::map<std::string, double> ParseStrictly(const std::string& dir, const std::string& text) {
  const std::string file = dir + "/metrics.txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the parser opens it.
  std::ofstream(file, std::ios::binary) << text;
  int status = -1;
  // Error output is joined to standard output, so the parser's reason for a refusal shows in the
  // failure message below.
  const std::string out = Run(std::string(ZUL_METRICS_PARSER) + " < " + file + " 2>&1", status);
  EXPECT_EQ(status, 0) << out << "\n" << text;
  std::map<std::string, double> samples;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t t1 = line.find('\t');
    // With no first tab, t1 + 1 wraps to 0 and this search finds nothing either; the next line
    // then skips the line.
    const size_t t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) continue;
    const std::string labels = line.substr(t1 + 1, t2 - t1 - 1);
    // A line "zul_relayed_messages_total", tab, "kind=chat", tab, "12" becomes the key
    // zul_relayed_messages_total{kind=chat} with value 12. Empty labels leave the bare name
    // without braces.
    samples[line.substr(0, t1) + (labels.empty() ? "" : "{" + labels + "}")] = std::stod(line.substr(t2 + 1));
  }
  return samples;
}

std::string TempDir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/zul-ops-XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "";
}

// The server headless on `dir`, its output in dir/out.txt and dir/err.txt, with `env` added.
class Server {
 public:
  Server(const std::string& dir, int port, const std::vector<std::string>& env = {}) {
    pid_ = fork();
    // The parent returns at once, before the server listens. Tests must wait with WaitAccepts or
    // for the ready notice before they connect.
    if (pid_ != 0) return;
    // putenv keeps the pointer rather than a copy; the strings live long enough because the child
    // never leaves this constructor.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const int out = open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    const std::string p = std::to_string(port);
    execl(ZUL_SERVER_BINARY, ZUL_SERVER_BINARY, "--headless", "--data-dir", dir.c_str(), "--port",
          p.c_str(), "--listen", "127.0.0.1", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers the child
    // inherited from the test process, which must not run or be flushed twice.
    _exit(127);
  }
  ~Server() {
    // Covers tests that end early on a failed ASSERT. The check matters beyond that: kill with pid
    // -1 would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // With WNOHANG, waitpid returns 0 only while the child still runs, so this never blocks.
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // SIGTERM and its exit status (-1 when it had to be killed).
  int Stop() {
    kill(pid_, SIGTERM);
    // 400 polls of 50 ms give the server about 20 seconds to end.
    for (int i = 0; i < 400; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped and its number may be given to another process, so the destructor
        // must no longer signal it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // pid_ is kept here, which leaves the kill to the destructor.
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// Tries for at least 10 seconds (400 times 25 ms), but gives up as soon as the server has exited,
// so a failed start is reported quickly.
bool WaitAccepts(const Server& s, int port) {
  for (int i = 0; i < 400; ++i) {
    if (Accepts(port)) return true;
    if (!s.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void WriteIni(const std::string& dir, int metricsPort) {
  // The load test makes six accounts from one address within seconds, so the hourly limit is set
  // far above that.
  std::ofstream(dir + "/zul-server.ini")
      << "[ServerType]\nproduct_type=service\n[Limits]\nAccountsPerAddressPerHour=1000\n"
      << "[Admin]\nMetricsListen=127.0.0.1:" << metricsPort << "\n";
}

// N logins into one room, M chat lines, F wrong passwords: the counters say so.
TEST(Metrics, CountersMatchAScriptedLoad) {
  constexpr int N = 5, M = 12, F = 3;
  const std::string dir = TempDir();
  const int port = FreePort(), metricsPort = FreePort();
  WriteIni(dir, metricsPort);
  Server server(dir, port);
  ASSERT_TRUE(WaitAccepts(server, port));

  // The connections stay open to the end of the test, because the online and logged-in gauges are
  // read while all N are still there.
  std::vector<std::unique_ptr<client::Connection>> users;
  for (int i = 0; i < N; ++i) {
    const std::string id = "metric" + std::to_string(i);
    auto c = std::make_unique<client::Connection>();
    ASSERT_TRUE(c->Connect("127.0.0.1", port));
    ASSERT_TRUE(c->Send(client::CreateAccount(id, "secret1", "")) && c->NextOf(192, 5000)) << id;
    ASSERT_TRUE(c->Send(client::Login(id, "secret1")) && c->NextOf(0, 5000)) << id;
    users.push_back(std::move(c));
  }
  ASSERT_TRUE(users[0]->Send(client::MakeRoom("  metrics", 10, 0, 0, "")) && users[0]->NextOf(100));
  for (int i = 1; i < N; ++i) ASSERT_TRUE(users[i]->Send(client::EnterRoom(1, "")) && users[i]->NextOf(101));
  for (int k = 0; k < M; ++k) ASSERT_TRUE(users[0]->Send(client::Chat("line " + std::to_string(k))));
  // Every user, the sender included, waits for all M lines, 60 receipts in all, so the relaying is
  // finished before the counters are read.
  for (auto& u : users)
    for (int k = 0; k < M; ++k) ASSERT_TRUE(u->NextOf(2, 5000)) << k;

  // Never logs in and stays connected, which makes it the one connection counted as before_login
  // further down.
  client::Connection guesser;
  ASSERT_TRUE(guesser.Connect("127.0.0.1", port));
  ASSERT_TRUE(guesser.Send(client::CreateAccount("spare01", "secret1", "")) && guesser.NextOf(192, 5000));
  for (int k = 0; k < F; ++k)
    ASSERT_TRUE(guesser.Send(client::Login("spare01", "wrong" + std::to_string(k))) && guesser.NextOf(107, 5000)) << k;
  // Traffic is handed on once a second per connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));

  const std::string answer = HttpGet(metricsPort, "/metrics");
  ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
  // The line ends on both sides make this match the complete header line, not a part of a longer
  // one.
  EXPECT_NE(answer.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
  std::map<std::string, double> m = ParseStrictly(dir, Body(answer));
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m["zul_logins_total"], N);
  EXPECT_EQ(m["zul_failed_logins_total"], F);
  EXPECT_EQ(m["zul_throttled_logins_total"], 0);
  // Counted once for each line, not for each receiver: 12 here, although 60 copies went out.
  EXPECT_EQ(m["zul_relayed_messages_total{kind=chat}"], M);
  EXPECT_EQ(m["zul_relayed_messages_total{kind=media}"], 0);
  EXPECT_EQ(m["zul_users_online"], N);
  EXPECT_EQ(m["zul_connections{state=logged_in}"], N);
  EXPECT_EQ(m["zul_connections{state=before_login}"], 1);
  EXPECT_EQ(m["zul_connections{state=suspended}"], 0);
  EXPECT_EQ(m["zul_rooms_in_use{kind=audio_chat}"], 1);
  EXPECT_EQ(m["zul_rooms_in_use{kind=video_chat}"], 0);
  // Good and bad logins both check a password, 5 + 3 = 8; making the six accounts adds nothing to
  // this count.
  EXPECT_EQ(m["zul_password_check_duration_seconds_count"], N + F);
  EXPECT_EQ(m["zul_password_check_duration_seconds_bucket{le=+Inf}"], N + F);
  // Each account made, each login looked up and kept, the friend requests and more.
  EXPECT_GE(m["zul_store_request_duration_seconds_count"], 3 * N + 1);
  EXPECT_GT(m["zul_received_bytes_total"], 0);
  EXPECT_GT(m["zul_sent_bytes_total"], m["zul_received_bytes_total"]);  // each line went to N
  EXPECT_EQ(m["zul_build_info{mode=service,version=2.0.0}"], 1);
  EXPECT_EQ(m["zul_listening"], 1);
  EXPECT_EQ(m["zul_store_open"], 1);
  EXPECT_EQ(m["zul_dropped_output_lines_total"], 0);

  const std::string health = HttpGet(metricsPort, "/health");
  EXPECT_EQ(StatusLine(health), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(health), "ok\n");
  EXPECT_EQ(server.Stop(), 0);
  // Deleted only after the server has stopped. An ASSERT that fails earlier leaves the directory
  // with the server's output for a look.
  std::system(("rm -rf " + dir).c_str());
}

// A datagram socket standing in for systemd's.
class NotifySocket {
 public:
  // Binding creates the socket file, so this object has to exist before the server is started with
  // its path. Bound() reports the result, since a constructor returns nothing.
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  bool Bound() const { return bound_; }
  // The next datagram, empty when none came within `ms`.
  std::string Next(int ms) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout (0) and an error (-1) both come back as an empty string; recv runs only when
    // something is there and so does not block.
    if (poll(&p, 1, ms) != 1) return {};
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }
  // Datagrams until one holds `what`; every one read is kept in `seen`.
  bool WaitFor(const std::string& what, int ms, std::vector<std::string>& seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      // Short slices let the deadline be checked again about every 50 ms, even when nothing
      // arrives.
      const std::string d = Next(50);
      if (d.empty()) continue;
      // Added without clearing first, so a caller who wants only the later datagrams clears the
      // list between waits.
      seen.push_back(d);
      if (d.find(what) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceManager, ReadyOnlyOnceServingThenWatchdogAndStopping) {
  const std::string dir = TempDir();
  const int port = FreePort(), metricsPort = FreePort();
  WriteIni(dir, metricsPort);
  NotifySocket notify(dir + "/notify.sock");
  ASSERT_TRUE(notify.Bound());
  // The watchdog interval is in microseconds: 400000 is 0.4 seconds.
  Server server(dir, port, {"NOTIFY_SOCKET=" + dir + "/notify.sock", "WATCHDOG_USEC=400000"});
  std::vector<std::string> seen;
  ASSERT_TRUE(notify.WaitFor("READY=1", 20000, seen));
  // Told ready: clients are accepted and the store is open at that moment already.
  EXPECT_TRUE(Accepts(port));
  EXPECT_EQ(StatusLine(HttpGet(metricsPort, "/health")), "HTTP/1.1 200 OK");
  // Exactly one datagram means the ready notice was the very first, and the status text checked
  // next travelled in that same datagram.
  ASSERT_EQ(seen.size(), 1u) << "nothing before READY=1: " << seen[0];
  EXPECT_NE(seen[0].find("STATUS=Listening on port " + std::to_string(port)), std::string::npos) << seen[0];
  // Twice within the interval, from the loop.
  seen.clear();
  ASSERT_TRUE(notify.WaitFor("WATCHDOG=1", 1000, seen));
  ASSERT_TRUE(notify.WaitFor("WATCHDOG=1", 1000, seen));
  seen.clear();
  // Stop blocks until the server has exited, so it runs on its own thread while this one reads the
  // stopping notice. The join below must come before the captured server goes out of scope.
  std::thread stop([&] { EXPECT_EQ(server.Stop(), 0); });
  EXPECT_TRUE(notify.WaitFor("STOPPING=1", 10000, seen));
  stop.join();
  for (const std::string& d : seen) EXPECT_EQ(d.find("READY=1"), std::string::npos) << d;
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
