// zul-client: the load tool. Commands:
//   bench --server-port P --server-pid X --ref-port Q --ref-pid Y [--rtt 2000] [--seconds-scale 1]
//       the relay scenarios against both, one table
//   idle  --server-port P --server-pid X --ref-port Q --ref-pid Y [--clients 50] [--seconds 10]
//   slow  --port P --pid X [--seconds 30] [--size 8192] [--rate 30]
//   fanout --port P [--pid X] [--rooms 5] [--members 10] [--code 139] [--size 8192] [--rate 30]
//          [--seconds 10] [--flood]                      one scenario, one target (for profiling)
//   storm --port P [--pid X] [--clients 48] [--rounds 3] [--timeout 30]
//       prefix0 and prefix1 chat round trips while prefix2.. log in at once; zul-server only
//   c10k  --server-port P --server-pid X --ref-port Q --ref-pid Y [--held 9950] [--churn 5000]
//         [--rate 100] [--seconds 10]
//       5,000 connections opened and closed; 50 logins at once; 9,950 connections held (never
//       logged in, from 127.0.1.x) beside 50 idle logged-in clients, then beside 5 rooms x 10
//   guess --port P [--pid X] [--connections 100] [--tries 10]
//       prefix0 and prefix1 chat round trips while each connection sends wrong passwords
//   hostile --port P [--pid X] [--seconds 5] [--codes 2,132,147,170] [--read-rate 160000]
//       prefix0 and prefix1 chat round trips while prefix2 floods prefix3, a slow reader
// Logins are <prefix>0.. (--prefix, default bench) with --password (default secret1).
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "load/Args.h"
#include "load/C10k.h"
#include "load/ChatPairCommands.h"
#include "load/Held.h"
#include "load/Receiver.h"
#include "load/Scenarios.h"

using namespace zul::load;

namespace {

// One row of the bench table: the same scenario run against both servers.
struct Named {
  std::string Name;
  Result Ours, Ref;
};

std::string Ms(const Result& r) {
  char b[64];
  std::snprintf(b, sizeof b, "%.3f / %.3f / %.3f", r.P50Ms, r.P99Ms, r.MaxMs);
  return b;
}

// Messages and megabytes per second in one cell, in the order the table heading gives.
std::string Rate(const Result& r) {
  char b[64];
  std::snprintf(b, sizeof b, "%.0f / %.2f", r.MsgPerS(), r.MBPerS());
  return b;
}

void PrintTable(const std::vector<Named>& rows) {
  std::printf("\n%-34s | %-26s | %-26s | %-7s | %-18s | %-18s | %-9s | %-17s\n", "scenario",
              "ours p50/p99/max ms", "reference p50/p99/max ms", "p50 x", "ours msg/s / MB/s",
              "ref msg/s / MB/s", "lost o/r", "CPU s/MB o / r");
  std::printf("%s\n", std::string(180, '-').c_str());
  for (const auto& n : rows) {
    // Below 1 means ours was faster: 1.5 ms against 3.0 ms gives 0.5. It is 0 when the reference
    // has no median, which avoids a division by zero.
    const double ratio = n.Ref.P50Ms > 0 ? n.Ours.P50Ms / n.Ref.P50Ms : 0;
    char lost[32], cpu[48];
    std::snprintf(lost, sizeof lost, "%llu / %llu", (unsigned long long)n.Ours.Lost(),
                  (unsigned long long)n.Ref.Lost());
    std::snprintf(cpu, sizeof cpu, "%.4f / %.4f", n.Ours.CpuPerMB(), n.Ref.CpuPerMB());
    std::printf("%-34s | %-26s | %-26s | %-7.1f | %-18s | %-18s | %-9s | %-17s\n", n.Name.c_str(),
                Ms(n.Ours).c_str(), Ms(n.Ref).c_str(), ratio, Rate(n.Ours).c_str(),
                Rate(n.Ref).c_str(), lost, cpu);
    // An extra line appears only for a side that did not run or received corrupt or reordered
    // messages. Pointers into the row are used so that the address tells which side it is.
    for (const Result* r : {&n.Ours, &n.Ref})
      if (!r->Ok || r->Corrupt || r->OutOfOrder)
        std::printf("    %s: %s, %llu corrupt, %llu out of order\n", r == &n.Ours ? "ours" : "reference",
                    r->Ok ? "ran" : "DID NOT RUN", (unsigned long long)r->Corrupt,
                    (unsigned long long)r->OutOfOrder);
  }
  std::printf("Latency: chat is the round trip a -> b -> a; media is one way, send to receipt.\n"
              "msg/s and MB/s count relayed messages delivered (code and length included).\n"
              "CPU s/MB: the relay process's user+system CPU seconds per delivered MB.\n");
}

// Without --server-pid the process id is 0, which the scenarios shown with their own sampling
// treat as "do not sample".
Target Ours(const Args& a) {
  return {"zul-server", int(a.Int("server-port")), pid_t(a.Int("server-pid")),
          a.Str("prefix", "bench"), a.Str("password", "secret1")};
}
// The reference logs in with fixed names and password; --prefix and --password reach only our
// server.
Target Ref(const Args& a) {
  return {"reference", int(a.Int("ref-port")), pid_t(a.Int("ref-pid")), "ref", "x"};
}


// Collects all rows first and prints one table at the end, with progress going to stderr so that
// redirected output holds just the table.
int Bench(const Args& a) {
  // Scales the length of the fan-out scenarios only: 0.1 turns 10 s into 1 s. The round trip
  // scenario is sized by --rtt instead.
  const double k = a.Num("seconds-scale", 1);
  const int rtt = int(a.Int("rtt", 2000));
  std::vector<Named> rows;
  // Runs one scenario on our server, then on the reference, with a pause after each, so the two
  // never compete for the machine and old sessions can end.
  auto both = [&](const std::string& name, auto run) {
    std::fprintf(stderr, "%s ...\n", name.c_str());
    Named n{name, run(Ours(a)), {}};
    Pause();
    n.Ref = run(Ref(a));
    Pause();
    rows.push_back(n);
  };
  both("chat round trip, 1 room x 2, " + std::to_string(rtt), [&](const Target& t) { return RoundTrips(t, rtt); });
  both("137 1 KB 50/s, 25 rooms x 2", [&](const Target& t) {
    return RunFanOut(t, {25, 2, 137, 1024, 50, 10 * k});
  });
  both("139 8 KB 30/s, 5 rooms x 10", [&](const Target& t) {
    return RunFanOut(t, {5, 10, 139, 8192, 30, 10 * k});
  });
  both("137 8 KB flood, 1 sender -> 9", [&](const Target& t) {
    // Rate 0 together with OnlyFirstSends is what --flood sets in One. The first member of 10
    // sends, which leaves the 9 receivers named in the row title.
    FanOut f{1, 10, 137, 8192, 0, 5 * k};
    f.OnlyFirstSends = true;
    return RunFanOut(t, f);
  });
  PrintTable(rows);
  return 0;
}

// A server that did not run gets a line saying so and the other is still measured; the exit status
// is 0 either way.
int Idle(const Args& a) {
  const int n = int(a.Int("clients", 50));
  const double s = a.Num("seconds", 10);
  std::printf("\n%d logged-in idle clients for %.0f s\n", n, s);
  std::printf("%-12s | %-8s | %-11s | %-22s | %-10s | %-7s\n", "server", "CPU %", "wake-ups/s",
              "bytes sent/client/s", "RSS MB", "threads");
  for (const Target& t : {Ours(a), Ref(a)}) {
    const IdleResult r = RunIdle(t, n, s);
    // Placed before the check, so a failed run also gets its second for sessions to end.
    Pause();
    if (!r.Ok) {
      std::printf("%-12s | did not run\n", t.Name.c_str());
      continue;
    }
    std::printf("%-12s | %-8.2f | %-11.0f | %-22.1f | %-10.1f | %-7d\n", t.Name.c_str(), r.CpuPercent,
                r.WakeupsPerS, r.BytesPerClientPerS, r.RssKb / 1024.0, r.Threads);
  }
  return 0;
}

// One room of 10 in which member 0 stops reading. It shows how much memory the server spends on
// that member, whether it lets the member go, and what the other 9 notice.
int Slow(const Args& a) {
  Target t{"zul-server", int(a.Int("port")), pid_t(a.Int("pid")), a.Str("prefix", "bench"),
           a.Str("password", "secret1")};
  FanOut f{1, 10, 139, int(a.Int("size", 8192)), a.Num("rate", 30), a.Num("seconds", 30)};
  f.DeafMember = 0;
  const Result r = RunFanOut(t, f);
  // Nothing is printed for a run that failed; only the exit status tells.
  if (!r.Ok) return 1;
  std::printf("\nslow reader: 1 member stops reading, 9 send it %d-byte 139 frames %.0f/s for %.0f s\n",
              f.Size, f.Rate, f.Seconds);
  std::printf("  server peak resident memory: %.1f MB\n", r.PeakRssKb / 1024.0);
  // Negative means the member was still connected when the run ended.
  if (r.LeaveAfterS >= 0)
    std::printf("  the member was disconnected %.1f s after the senders started\n", r.LeaveAfterS);
  else
    std::printf("  the member was not disconnected\n");
  std::printf("  the others: %llu of %llu delivered, p99 %.2f ms, max %.2f ms\n",
              (unsigned long long)r.Delivered, (unsigned long long)r.Expected, r.P99Ms, r.MaxMs);
  return 0;
}

// Runs the whole series on each server before printing, because both tables are drawn from the
// same results.
int C10k(const Args& a) {
  const long fds = RaiseDescriptorLimit();
  C10kSettings s;
  // The defaults come from C10kSettings itself, so they are written down in one place only.
  s.Held = int(a.Int("held", s.Held));
  s.Churn = int(a.Int("churn", s.Churn));
  s.Rooms.Rate = a.Num("rate", s.Rooms.Rate);
  s.Rooms.Seconds = a.Num("seconds", s.Rooms.Seconds);
  // --seconds sets the idle run and the rooms run alike, so it counts twice in the total time.
  s.IdleSeconds = s.Rooms.Seconds;
  // Checked before any server is touched. With the defaults, 9,950 held and 50 logins, it asks for
  // 9,950 + 100 + 16 = 10,066 descriptors.
  if (fds < s.Held + 2 * s.Logins + 16) {
    std::fprintf(stderr, "c10k: %ld descriptors are not enough\n", fds);
    return 1;
  }
  std::vector<std::pair<std::string, C10kResult>> rows;
  for (const Target& t : {Ours(a), Ref(a)}) {
    std::fprintf(stderr, "c10k %s ...\n", t.Name.c_str());
    rows.emplace_back(t.Name, RunC10k(t, s));
    Pause();
  }
  // Held connections plus logged-in clients, 10,000 with the defaults; used in the heading of the
  // second table.
  const int all = s.Held + s.Logins;
  std::printf("\nc10k: %d connections held open before login (40 per address, 127.0.1.1 on) beside %d logged-in"
              " clients\n", s.Held, s.Logins);
  std::printf("%-10s | %-9s | %-26s | %-10s | %-30s\n", "server", "login ms", "RSS MB start/5,000/closed",
              "open ms", "idle: CPU % / wake-ups/s / RSS");
  std::printf("%s\n", std::string(120, '-').c_str());
  // A run that stopped early still gets its row here, with -1 for a login time it did not obtain
  // and zeros for steps it did not reach.
  for (auto& [name, r] : rows) {
    std::printf("%-10s | %-9.1f | %6.1f / %6.1f / %6.1f   | %-10.0f | %5.2f / %6.0f / %6.1f MB\n", name.c_str(),
                r.LoginMs, r.RssStartKb / 1024.0, r.RssChurnKb / 1024.0, r.RssAfterChurnKb / 1024.0,
                r.HeldOpenMs, r.Idle.CpuPercent, r.Idle.WakeupsPerS, r.Idle.RssKb / 1024.0);
    // Shown only when some were ended, since the figures then describe fewer held connections than
    // the heading says.
    if (r.HeldEnded)
      std::printf("%-10s | %zu of the held connections were ended by the server\n", name.c_str(), r.HeldEnded);
  }
  std::printf("\n%d connections, %d of them in %d rooms x %d sending %d-byte %d %.0f/s each for %.0f s\n", all,
              s.Rooms.Rooms * s.Rooms.Members, s.Rooms.Rooms, s.Rooms.Members, s.Rooms.Size, s.Rooms.Code,
              s.Rooms.Rate, s.Rooms.Seconds);
  std::printf("%-10s | %-26s | %-12s | %-9s | %-10s | %-12s | %-14s\n", "server", "p50/p99/max ms", "delivered/s",
              "lost", "CPU s/MB", "peak RSS MB", "RSS MB at end");
  std::printf("%s\n", std::string(110, '-').c_str());
  for (auto& [name, r] : rows) {
    // This table depends on the rooms run alone, so a row can appear here even though the idle run
    // failed.
    const Result& f = r.Rooms;
    if (!f.Ok) {
      std::printf("%-10s | did not run\n", name.c_str());
      continue;
    }
    std::printf("%-10s | %-26s | %-12.0f | %-9llu | %-10.4f | %-12.1f | %-14.1f\n", name.c_str(), Ms(f).c_str(),
                f.MsgPerS(), (unsigned long long)f.Lost(), f.CpuPerMB(), f.PeakRssKb / 1024.0,
                r.RssAfterKb / 1024.0);
    if (f.Corrupt || f.OutOfOrder)
      std::printf("    %llu corrupt, %llu out of order\n", (unsigned long long)f.Corrupt,
                  (unsigned long long)f.OutOfOrder);
  }
  std::printf("login ms: %d clients connect and send their logins at once, until the last reply.\n"
              "RSS: at the start, with 5,000 connections open, 2 s after they closed; at end: 2 s after all closed.\n",
              s.Logins);
  return 0;
}

// One scenario on one target, with its result on a single line. Unlike Idle, it reports a failed
// run through the exit status.
int One(const Args& a) {
  Target t{"target", int(a.Int("port")), pid_t(a.Int("pid")), a.Str("prefix", "bench"),
           a.Str("password", "secret1")};
  FanOut f{int(a.Int("rooms", 5)), int(a.Int("members", 10)), int(a.Int("code", 139)),
           int(a.Int("size", 8192)), a.Num("rate", 30), a.Num("seconds", 10)};
  // Only the presence of the option counts, so "--flood 0" floods too. It overrides --rate.
  if (a.Has("flood")) {
    f.OnlyFirstSends = true;
    f.Rate = 0;
  }
  // --chat selects the round trip scenario, which takes its count from --rtt; the fan-out options
  // then have no effect.
  const Result r = a.Has("chat") ? RoundTrips(t, int(a.Int("rtt", 2000))) : RunFanOut(t, f);
  std::printf("p50 %.3f p99 %.3f max %.3f ms, %llu/%llu delivered, %.0f msg/s, %.2f MB/s, cpu %.2f s\n",
              r.P50Ms, r.P99Ms, r.MaxMs, (unsigned long long)r.Delivered,
              (unsigned long long)r.Expected, r.MsgPerS(), r.MBPerS(), r.CpuSeconds);
  return r.Ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a command the text is empty, matches nothing below and ends at the usage line.
  const std::string cmd = argc > 1 ? argv[1] : "";
  // Options start after the program name and the command. With no command the parser's loop does
  // not run, so starting at 2 is harmless.
  const Args a(argc, argv, 2);
  if (cmd == "bench") return Bench(a);
  if (cmd == "idle") return Idle(a);
  if (cmd == "slow") return Slow(a);
  if (cmd == "fanout") return One(a);
  if (cmd == "storm") return Storm(a);
  if (cmd == "guess") return Guess(a);
  if (cmd == "hostile") return Hostile(a);
  if (cmd == "c10k") return C10k(a);
  std::fprintf(stderr, "usage: zul-client bench|idle|slow|fanout|storm|guess|hostile|c10k [options] (see the README)\n");
  // 2 marks a wrong call, apart from the 1 that commands return for a run that failed.
  return 2;
}
