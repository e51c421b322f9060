// The real server, headless, driven through `zul-server ctl` on both account stores: every
// effect is checked from outside, as a client or the next ctl command sees it.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "soak/ServerProcess.h"
#include "zulclient/ClientConnection.h"

namespace client = zul::client;
using zul::soak::ServerProcess;

namespace {

const std::string Binary = ZUL_SERVER_BINARY;
constexpr int64_t Coin = 10000;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct CtlRun {
  int Exit = -1;
  std::string Out, Err;
  // The first answer line of a --json run.
  QJsonObject Json() const {
    return QJsonDocument::fromJson(QByteArray::fromStdString(Out.substr(0, Out.find('\n')))).object();
  }
};

// A copy of the binary another user can run: the build folder may sit in a private
// temporary folder. Made once, removed at exit.
const std::string& ReachableBinary() {
  struct Copy {
    std::string folder, path;
    Copy() {
      char t[] = "/tmp/zul-ctl-bin-XXXXXX";
      folder = mkdtemp(t);
      chmod(folder.c_str(), 0755);
      path = folder + "/zul-server";
      std::filesystem::copy_file(Binary, path);
      chmod(path.c_str(), 0755);
    }
    ~Copy() { std::filesystem::remove_all(folder); }
  };
  static const Copy copy;
  return copy.path;
}

// `zul-server ctl --data-dir dir ARGS` with `input` on standard input; as another user when
// `uid` is given.
CtlRun Ctl(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "",
        int uid = -1) {
  char in[] = "/tmp/ctl-in-XXXXXX", out[] = "/tmp/ctl-out-XXXXXX", err[] = "/tmp/ctl-err-XXXXXX";
  const int inFd = mkstemp(in), outFd = mkstemp(out), errFd = mkstemp(err);
  [[maybe_unused]] ssize_t w = write(inFd, input.data(), input.size());
  lseek(inFd, 0, SEEK_SET);
  const std::string& exe = uid >= 0 ? ReachableBinary() : Binary;
  std::vector<std::string> argv = {exe, "ctl", "--data-dir", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0)) _exit(126);
    std::vector<char*> v;
    for (std::string& a : argv) v.push_back(a.data());
    v.push_back(nullptr);
    execv(exe.c_str(), v.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CtlRun r;
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = ReadAll(out);
  r.Err = ReadAll(err);
  for (int fd : {inFd, outFd, errFd}) close(fd);
  for (const char* p : {in, out, err}) unlink(p);
  return r;
}

// Waits for `done`, at most `ms`.
bool Eventually(const std::function<bool()>& done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A raw connection to control.sock, for what ctl never sends.
int ControlSocket(const std::string& dir) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = dir + "/control.sock";
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval t{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  return fd;
}

std::string AnswerLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// A start that still finds its port taken tries another.
int PickPort() {
  static std::mt19937 rng(uint32_t(getpid()) * 2654435761u ^ uint32_t(time(nullptr)));
  return zul::soak::QuietPort(rng());
}

struct Mode {
  const char* Name;
  const char* Ini;
};

class CtlTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zul-ctl-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::ofstream(dir_ + "/zul-server.ini") << GetParam().Ini;
    std::ofstream(dir_ + "/blocker") << "a file where a folder would be\n";
    bool started = false;
    for (int tries = 0; tries < 5 && !started; ++tries) {
      port_ = PickPort();
      started = server_.Start(Binary, dir_, port_);
    }
    ASSERT_TRUE(started) << ReadAll(dir_ + "/server.log");
    // The account table opens on the store thread once listening.
    ASSERT_TRUE(Eventually([&] {
      return Ctl(dir_, {"status"}).Out.find(Service() ? "store: account table open" : "store: record file") !=
             std::string::npos;
    })) << ReadAll(dir_ + "/server.log");
  }
  void TearDown() override {
    server_.Stop();
    if (HasFailure()) std::fprintf(stderr, "kept %s\n", dir_.c_str());
    else if (std::system(("rm -rf " + dir_).c_str()) != 0) std::fprintf(stderr, "left %s\n", dir_.c_str());
  }
  bool Service() const { return std::string(GetParam().Name) == "service"; }
  CtlRun Ok(const std::vector<std::string>& args, const std::string& input = "") {
    CtlRun r = Ctl(dir_, args, input);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    return r;
  }
  // A login on a new connection; the 0 reply's frame, or nothing.
  std::optional<client::Frame> LogIn(client::Connection& c, const std::string& id, const std::string& password) {
    if (!c.Connect("127.0.0.1", port_) || !c.Send(client::Login(id, password))) return std::nullopt;
    auto f = c.Next(4000);
    while (f && f->Code == 112) f = c.Next(4000);  // the keep-alive of the first turn
    if (!f || f->Code != 0) return std::nullopt;
    return f;
  }

  std::string dir_;
  int port_ = 0;
  ServerProcess server_;
};

const Mode Modes[] = {
    {"service", "[ServerType]\nproduct_type=service\n"},
    {"package", "[ServerType]\nproduct_type=package\n"},
};

TEST_P(CtlTest, AnAddedAccountLogsInAndASystemMessageReachesItByteForByte) {
  Ok({"accounts", "add", "alice1", "Alice"}, "secret1\n");
  EXPECT_NE(Ok({"accounts", "list"}).Out.find("alice1"), std::string::npos);
  client::Connection c;
  ASSERT_TRUE(LogIn(c, "alice1", "secret1"));
  EXPECT_NE(Ok({"users"}).Out.find("alice1"), std::string::npos);
  c.Drain(300);
  Ok({"message", "-"}, "Hello\r\nall of you\n");
  auto f = c.NextOf(132, 4000);
  ASSERT_TRUE(f);
  const std::string expected = std::string("\x06system\x06" "alice1") + char(19) + "Hello\r\nall of you\r\n";
  EXPECT_EQ(std::string(f->Body.begin(), f->Body.end()), expected);
  // Not online under that password: refused, nothing else changes.
  client::Connection wrong;
  EXPECT_FALSE(LogIn(wrong, "alice1", "other12"));
}

TEST_P(CtlTest, KickEndsTheConnectionAndItsTimeIsCharged) {
  Ok({"accounts", "add", "bobby1"}, "secret1\n");
  if (Service()) {
    Ok({"accounts", "set", "bobby1", "coins", "100"});
    Ok({"prices", "set", "1.5", "2", "3", "4"});
  }
  client::Connection c;
  auto login = LogIn(c, "bobby1", "secret1");
  ASSERT_TRUE(login);
  if (Service()) {
    // The login reply: slot, plan, then the four prices.
    EXPECT_EQ(login->I64(2), 15000);
    EXPECT_EQ(login->I64(10), 2 * Coin);
    EXPECT_EQ(login->I64(26), 4 * Coin);
    EXPECT_NE(Ok({"prices"}).Out.find("1.5"), std::string::npos);
  }
  ASSERT_TRUE(c.Send(client::MakeRoom("xxTalk", 4, 0, 0, "")));
  ASSERT_TRUE(c.NextOf(100, 4000));
  EXPECT_NE(Ok({"rooms"}).Out.find("Talk"), std::string::npos);
  EXPECT_NE(Ok({"users"}).Out.find("#"), std::string::npos);
  Ok({"kick", "BOBBY1"});
  EXPECT_TRUE(c.WaitClosed(4000));
  EXPECT_TRUE(Eventually([&] { return Ok({"users"}).Out.find("bobby1") == std::string::npos; }));
  if (Service()) {
    // One started minute in an audio chat room.
    EXPECT_TRUE(Eventually([&] {
      return Ok({"--json", "accounts", "show", "bobby1"}).Json()["account"].toObject()["Coin"].toString() == "98.5";
    })) << Ok({"accounts", "show", "bobby1"}).Out;
  }
  const CtlRun again = Ctl(dir_, {"--json", "kick", "bobby1"});
  EXPECT_EQ(again.Exit, 1);
  EXPECT_EQ(again.Json()["field"].toString(), "ID");
}

TEST_P(CtlTest, ABackupRestoredBringsDeletedAccountsBack) {
  Ok({"accounts", "add", "carol1", "Carol"}, "secret1\n");
  Ok({"accounts", "add", "dave01"}, "secret2\n");
  Ok({"accounts", "backup", dir_ + "/accounts.bak"});
  Ok({"accounts", "delete", "carol1"});
  Ok({"accounts", "delete", "dave01"});
  EXPECT_EQ(Ok({"accounts", "list"}).Out.find("carol1"), std::string::npos);
  EXPECT_EQ(Ctl(dir_, {"accounts", "delete", "carol1"}).Exit, 1);
  Ok({"accounts", "restore", dir_ + "/accounts.bak"});
  const std::string list = Ok({"accounts", "list"}).Out;
  EXPECT_NE(list.find("carol1"), std::string::npos);
  EXPECT_NE(list.find("dave01"), std::string::npos);
  client::Connection c;
  EXPECT_TRUE(LogIn(c, "dave01", "secret2"));
}

TEST_P(CtlTest, JsonAnswersParse) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"status"}, {"rooms"}, {"users"}, {"log", "--lines", "5"},
                                             {"traffic"}, {"prices"}, {"tickets", "list"}, {"tickets", "pending"},
                                             {"accounts", "list"}, {"reload"}}) {
    std::vector<std::string> json = {"--json"};
    json.insert(json.end(), args.begin(), args.end());
    const CtlRun r = Ctl(dir_, json);
    EXPECT_EQ(r.Exit, 0) << args[0] << r.Err;
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(r.Out), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << r.Out;
    EXPECT_TRUE(d.object()["ok"].toBool()) << r.Out;
  }
  EXPECT_EQ(Ok({"--json", "status"}).Json()["status"].toObject()["mode"].toString(), GetParam().Name);
}

struct Refusal {
  std::vector<std::string> Args;
  int Exit;
  const char* Field;  // named in the answer; empty: none
};

TEST_P(CtlTest, BadInputIsRefusedNamingTheField) {
  const std::vector<Refusal> cases = {
      {{"nosuch"}, 2, ""},
      {{"kick"}, 2, ""},
      {{"prices", "set", "1", "2"}, 2, ""},
      {{"prices", "set", "1", "1e99", "1", "1"}, 1, "ACONF"},
      {{"prices", "set", "1", "1", "x", "1"}, 1, "VCHAT"},
      {{"kick", "nobody"}, 1, "ID"},
      {{"message", std::string(300, 'a')}, 1, "TEXT"},
      {{"message", "caf\xc3\xa9\xe2\x82\xac"}, 1, "TEXT"},
      {{"tickets", "generate", "20000", "10"}, 1, "COUNT"},
      {{"tickets", "generate", "5", "7"}, 1, "COINS"},
      {{"tickets", "generate", "5", "10", "ABC"}, 1, "COMPANY"},
      {{"log", "--lines", "-3"}, 1, "N"},
      {{"accounts", "set", "x1234", "color", "red"}, 2, ""},
  };
  for (const Refusal& c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const CtlRun r = Ctl(dir_, args);
    EXPECT_EQ(r.Exit, c.Exit) << c.Args[0] << " " << r.Out;
    EXPECT_EQ(r.Json()["field"].toString().toStdString(), c.Field) << r.Out;
    EXPECT_FALSE(r.Err.empty());
  }
  const CtlRun order = Ctl(dir_, {"orders", "confirm", "999"});
  EXPECT_EQ(order.Exit, 1);
  // Nothing changed by a refused price.
  EXPECT_EQ(Ok({"--json", "prices"}).Json()["rows"].toArray()[1].toArray()[2].toString(), "0");
}

TEST_P(CtlTest, MalformedAndOverlongRequestsAreAnsweredAndTheConnectionStays) {
  const int fd = ControlSocket(dir_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "{bad\n"));
  EXPECT_NE(AnswerLine(fd).find("\"ok\":false"), std::string::npos);
  ASSERT_TRUE(SendAll(fd, std::string(70 * 1024, 'x') + "\n"));
  EXPECT_NE(AnswerLine(fd).find("longer than 65536"), std::string::npos);
  ASSERT_TRUE(SendAll(fd, "{\"command\":\"status\"}\n"));
  EXPECT_NE(AnswerLine(fd).find("\"ok\":true"), std::string::npos);
  close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Sixteen at once are served; the seventeenth is told no.
  std::vector<int> open;
  for (int i = 0; i < 16; ++i) open.push_back(ControlSocket(dir_));
  ASSERT_TRUE(SendAll(open.back(), "{\"command\":\"status\"}\n"));
  EXPECT_NE(AnswerLine(open.back()).find("\"ok\":true"), std::string::npos);
  const int extra = ControlSocket(dir_);
  EXPECT_NE(AnswerLine(extra).find("too many"), std::string::npos);
  close(extra);
  for (int f : open) close(f);
  EXPECT_TRUE(Eventually([&] { return Ctl(dir_, {"status"}).Exit == 0; }));
}

TEST_P(CtlTest, AClientThatStopsReadingIsDroppedAndHoldsUpNobody) {
  const int fd = ControlSocket(dir_);
  ASSERT_GE(fd, 0);
  // Far more answers than the socket holds, none of them read.
  std::string requests;
  for (int i = 0; i < 4000; ++i) requests += "{\"command\":\"status\"}\n";
  ASSERT_TRUE(SendAll(fd, requests));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ctl(dir_, {"status"}).Exit, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  size_t got = 0, lines = 0;
  char chunk[65536];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
    got += size_t(n);
    lines += size_t(std::count(chunk, chunk + n, '\n'));
  }
  EXPECT_GT(got, 0u);
  EXPECT_LT(lines, 4000u);  // the rest was dropped with the connection
  close(fd);
}

TEST_P(CtlTest, ReloadAndStopActAsTheSignalsDo) {
  Ok({"reload"});
  EXPECT_TRUE(Eventually([&] { return ReadAll(dir_ + "/server.log").find("Settings reloaded") != std::string::npos; }));
  Ok({"stop"});
  EXPECT_EQ(server_.Stop(), 0);
  struct stat st {};
  EXPECT_NE(stat((dir_ + "/control.sock").c_str(), &st), 0);
  EXPECT_EQ(Ctl(dir_, {"status"}).Exit, 3);
}

client::Bytes ResellerLogin(const std::string& key, const std::string& password) {
  client::Bytes b = {255, uint8_t(2 + key.size() + password.size()), uint8_t(key.size()), uint8_t(password.size())};
  b.insert(b.end(), key.begin(), key.end());
  b.insert(b.end(), password.begin(), password.end());
  return b;
}

TEST_P(CtlTest, AResellerAddedLogsInWithItsPasswordOnly) {
  Ok({"resellers", "add", "shop-north"}, "s3cret\n");
  EXPECT_NE(Ok({"resellers", "list"}).Out.find("shop-north"), std::string::npos);
  const std::string file = ReadAll(dir_ + "/resellers.txt");
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  EXPECT_NE(file.find("shop-north\t$argon2id$"), std::string::npos) << file;

  client::Connection wrong;
  ASSERT_TRUE(wrong.Connect("127.0.0.1", port_));
  ASSERT_TRUE(wrong.Send(ResellerLogin("shop-north", "guess1")));
  EXPECT_FALSE(wrong.NextOf(254, 1500));
  client::Connection c;
  ASSERT_TRUE(c.Connect("127.0.0.1", port_));
  ASSERT_TRUE(c.Send(ResellerLogin("shop-north", "s3cret")));
  auto ok = c.NextOf(254, 4000);
  ASSERT_TRUE(ok);
  const std::string text = "0\r\n\r\n0\r\n0\r\n\r\n";
  EXPECT_EQ(std::string(ok->Body.begin() + 5, ok->Body.end()), text);
  client::Connection second;
  ASSERT_TRUE(second.Connect("127.0.0.1", port_));
  ASSERT_TRUE(second.Send(ResellerLogin("shop-north", "s3cret")));
  EXPECT_TRUE(second.NextOf(108, 4000));
  EXPECT_EQ(Ctl(dir_, {"resellers", "delete", "shop-north"}).Exit, 1);
  c.Close();
  EXPECT_TRUE(Eventually([&] { return Ctl(dir_, {"resellers", "delete", "shop-north"}).Exit == 0; }));
  EXPECT_EQ(Ok({"resellers", "list"}).Out.find("shop-north"), std::string::npos);
  EXPECT_EQ(Ctl(dir_, {"resellers", "add", "bad\tkey"}, "x\n").Exit, 1);
}

INSTANTIATE_TEST_SUITE_P(BothStores, CtlTest, ::testing::ValuesIn(Modes),
                         [](const auto& info) { return std::string(info.param.Name); });

class CtlServiceTest : public CtlTest {};

TEST_P(CtlServiceTest, AnApprovedTicketIsRedeemableOnce) {
  Ok({"accounts", "add", "erin01"}, "secret1\n");
  const CtlRun made = Ok({"--json", "tickets", "generate", "1", "20", "SHOPA"});
  const std::string code = made.Json()["lines"].toArray()[0].toString().toStdString();
  ASSERT_EQ(code.size(), 16u);
  EXPECT_EQ(Ok({"tickets", "pending"}).Out, code + "\n");
  client::Connection c;
  ASSERT_TRUE(LogIn(c, "erin01", "secret1"));
  c.Drain(300);
  // Not approved yet: refused.
  ASSERT_TRUE(c.Send(client::RedeemTicket(code)));
  EXPECT_TRUE(c.NextOf(132, 4000));
  Ok({"tickets", "approve"});
  EXPECT_EQ(Ok({"tickets", "list"}).Out, code + "\n");
  ASSERT_TRUE(c.Send(client::RedeemTicket(code)));
  auto credited = c.NextOf(202, 4000);
  ASSERT_TRUE(credited);
  EXPECT_EQ(credited->I64(0), 20 * Coin);
  ASSERT_TRUE(c.Send(client::RedeemTicket(code)));
  EXPECT_TRUE(c.NextOf(132, 4000));
  EXPECT_EQ(Ok({"tickets", "list", "--used"}).Out, code + "\n");
  EXPECT_EQ(Ok({"tickets", "pending"}).Out, "");
}

TEST_P(CtlServiceTest, AnotherUidIsRefusedAndLoggedOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run ctl as another user";
  // Let the other user reach the socket, so the server's own check is what refuses it.
  chmod(dir_.c_str(), 0755);
  chmod((dir_ + "/control.sock").c_str(), 0666);
  for (int i = 0; i < 2; ++i) {
    const CtlRun r = Ctl(dir_, {"status"}, "", 65534);
    EXPECT_EQ(r.Exit, 1) << r.Err;
    EXPECT_NE(r.Err.find("refused"), std::string::npos) << r.Err;
  }
  Ok({"status"});
  const std::string log = ReadAll(dir_ + "/server.log");
  const std::string line = "Control connection refused: uid 65534";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
}

TEST_P(CtlServiceTest, AStaleSocketOfAKilledServerIsReplaced) {
  server_.Kill();
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/control.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Ctl(dir_, {"status"}).Exit, 3);
  ASSERT_TRUE(server_.Start(Binary, dir_, port_));
  EXPECT_TRUE(Eventually([&] { return Ctl(dir_, {"status"}).Exit == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Service, CtlServiceTest, ::testing::Values(Modes[0]),
                         [](const auto& info) { return std::string(info.param.Name); });

class CtlPriceStoreTest : public CtlTest {};

TEST_P(CtlPriceStoreTest, PricesTheStoreRefusesChangeNothing) {
  const CtlRun r = Ctl(dir_, {"prices", "set", "1", "2", "3", "4"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("could not be stored"), std::string::npos) << r.Err;
  EXPECT_EQ(Ok({"--json", "prices"}).Json()["rows"].toArray()[0].toArray()[2].toString(), "0");
  client::Connection c;
  Ok({"accounts", "add", "frank1"}, "secret1\n");
  auto login = LogIn(c, "frank1", "secret1");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->I64(2), 0);
}

// registry.ini under a plain file: every write of it fails.
INSTANTIATE_TEST_SUITE_P(Unwritable, CtlPriceStoreTest,
                         ::testing::Values(Mode{"service", "[ServerType]\nproduct_type=service\n[Registry]\nFile=blocker/registry.ini\n"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
