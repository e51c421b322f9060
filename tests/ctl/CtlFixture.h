#pragma once
// What the ctl tests share: the real server started headless in a scratch folder, and
// `zul-server ctl` run against it.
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

namespace zul::ctl_test {
namespace client = zul::client;
using zul::soak::ServerProcess;


inline const std::string Binary = ZUL_SERVER_BINARY;
inline constexpr int64_t Coin = 10000;

inline std::string ReadAll(const std::string& path) {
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
inline const std::string& ReachableBinary() {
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
inline CtlRun Ctl(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "",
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
inline bool Eventually(const std::function<bool()>& done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A raw connection to control.sock, for what ctl never sends.
inline int ControlSocket(const std::string& dir) {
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

inline std::string AnswerLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

inline bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// A start that still finds its port taken tries another.
inline int PickPort() {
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

inline const Mode Modes[] = {
    {"service", "[ServerType]\nproduct_type=service\n"},
    {"package", "[ServerType]\nproduct_type=package\n"},
};

}  // namespace zul::ctl_test
