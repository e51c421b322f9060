#pragma once
// The real server binary as a child process in its own working directory, so that what is
// measured (memory, open files) is the server's alone.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zul::soak {

class ServerProcess {
 public:
  ~ServerProcess();
  // Starts `binary --headless` in `dir` with its output in dir/server.log; waits until it
  // accepts connections on the port written to port.txt. A `maxFiles` above 0 is the child's
  // limit of open descriptors.
  bool Start(const std::string& binary, const std::string& dir, int port, int maxFiles = 0);
  // SIGTERM, then waits; the exit status, or -1 when it had to be killed.
  int Stop(int timeoutMs = 20000);
  // SIGKILL, and reaps it.
  void Kill();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A port nobody listens on right now.
int FreePort();
// The same, below the kernel's ephemeral range, where no client socket of a test alongside
// can take it meanwhile; `random` picks which.
int QuietPort(uint32_t random);

}  // namespace zul::soak
