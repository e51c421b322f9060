/*
 * Runs the server binary as a child and looks after it until it is reaped. Starting writes the
 * port file, forks, and polls with loopback connections until the server accepts one or exits. The
 * stored pid ties the methods together: it is above zero while a child remains to be reaped and
 * goes back to -1 as soon as one is, so no signal goes to a number the system may have given to
 * another process.
 */
#include "soak/ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>

namespace zul::soak {

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The result
  // is 0 when either call fails.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

namespace {

bool Accepts(int port);

}  // namespace

int QuietPort(uint32_t random) {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  // With the usual low of 32768 the floor is 22768 and the candidates are 22768 to 32767. An
  // unreadable file leaves the default in place.
  const int floor = low > 12000 ? low - 10000 : 2000;
  for (int tries = 0; tries < 50; ++tries, random = random * 1103515245u + 12345u) {
    const int p = floor + int(random % uint32_t(low - floor));
    if (!Accepts(p)) return p;
  }
  return floor;
}

namespace {

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

ServerProcess::~ServerProcess() {
  // Also ends a child that Start gave up waiting for, since its pid is still stored then.
  if (pid_ > 0) Stop(5000);
}

bool ServerProcess::Start(const std::string& binary, const std::string& dir, int port, int maxFiles) {
  std::ofstream(dir + "/port.txt") << port << "\nsoak\n";
  char full[PATH_MAX];
  if (!realpath(binary.c_str(), full)) return false;
  const std::string exe = full;  // the child changes directory first
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // After the fork the child leaves through _exit, which skips the parent's exit handlers and
    // does not write its buffered output twice.
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (maxFiles > 0) {
      const rlimit files{rlim_t(maxFiles), rlim_t(maxFiles)};
      if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(127);
    }
    const int log = open((dir + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
      close(log);
    }
    execl(exe.c_str(), exe.c_str(), "--headless", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The probe connection here shows up once in the server's log as a user that never logged in.
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    // A child that already ended, for example because exec failed, is noticed here at once instead
    // of after the full 600 tries of 50 ms, about 30 seconds.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (Accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void ServerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

int ServerProcess::Stop(int timeoutMs) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A death by signal is reported the shell's way: SIGSEGV, 11, becomes 139.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // SIGKILL cannot be caught or ignored, so the wait without a time limit that follows does end.
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

}  // namespace zul::soak
