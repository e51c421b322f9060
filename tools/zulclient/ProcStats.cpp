/*
 * Reads figures about a process from the text files under /proc. SampleProcess takes CPU time from
 * the stat file, memory from the status file and context switches from the status file of each
 * thread. The counters are totals so far, so a rate needs two samples and their difference.
 */
#include "zulclient/ProcStats.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace zul::client {
namespace {

// The name must include its colon and match at the start of the line, so
// "voluntary_ctxt_switches:" does not hit the "nonvoluntary" line. A missing file or field gives
// 0.
uint64_t StatusField(const std::string& path, const char* name) {
  std::ifstream in(path);
  std::string line;
  const size_t len = std::strlen(name);
  while (std::getline(in, line))
    if (line.compare(0, len, name) == 0) return std::strtoull(line.c_str() + len, nullptr, 10);
  return 0;
}

}  // namespace

ProcSample SampleProcess(pid_t pid) {
  ProcSample s;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream stat(base + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return s;
  // Fields after the command name, which may hold spaces: state is field 3, utime 14, stime 15.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return s;
  // Skips the closing bracket and the space, so the first word read is field 3.
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // The kernel counts in clock ticks; at 100 ticks a second, 250 ticks are 2.5 seconds.
  s.CpuSeconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  s.RssKb = StatusField(base + "/status", "VmRSS:");
  if (DIR* d = opendir((base + "/task").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string st = base + "/task/" + e->d_name + "/status";
      // A thread that ends during the walk has no status file left and adds 0.
      s.ContextSwitches += StatusField(st, "voluntary_ctxt_switches:") +
                           StatusField(st, "nonvoluntary_ctxt_switches:");
      ++s.Threads;
    }
    closedir(d);
  }
  // Set last, so an early return leaves Ok false.
  s.Ok = true;
  return s;
}

// When a process counts itself, the descriptor opened for this listing is included.
int OpenFds(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Signal 0 only tests whether the process can be signalled. The pid > 0 guard matters because kill
// takes 0 and negative values as process groups.
bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

}  // namespace zul::client
