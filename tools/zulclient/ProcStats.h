#pragma once
// What the kernel reports about another process: CPU time, wake-ups, memory, open files.
#include <sys/types.h>

#include <cstdint>

namespace zul::client {

struct ProcSample {
  bool Ok = false;
  double CpuSeconds = 0;        // user + system, all threads
  uint64_t ContextSwitches = 0;  // voluntary + involuntary, summed over the threads
  uint64_t RssKb = 0;
  int Threads = 0;
};

ProcSample SampleProcess(pid_t pid);
// Open file descriptors of the process, -1 when it cannot be read.
int OpenFds(pid_t pid);
bool Alive(pid_t pid);

}  // namespace zul::client
