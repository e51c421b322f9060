/*
 * Keeps two members chatting against one server, adds a disturbance, and prints how the pair's
 * round trips fared. Each command builds its target from the options, starts the ChatPair and
 * reports the window of round trips that covers the disturbance; Storm and Guess first take a
 * quiet second as the baseline. The pair has to be Ok before Start, and it is stopped only after
 * the last window has been taken. Round trip times are held in microseconds and divided by 1000
 * for printing.
 */
#include "load/ChatPairCommands.h"

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "load/Guess.h"
#include "load/Hostile.h"
#include "load/Receiver.h"
#include "load/Storm.h"
#include "zulclient/Stamp.h"

namespace zul::load {

namespace {

// `r` is null for the quiet baseline, which has a pair window but no storm figures, so those
// columns stay blank.
void PrintStormLine(const std::string& label, const StormRound* r, ChatPair::Window& w) {
  char rtt[64];
  const double maxUs = w.RttUs.empty() ? 0 : *std::max_element(w.RttUs.begin(), w.RttUs.end());
  const size_t trips = w.RttUs.size();
  std::snprintf(rtt, sizeof rtt, "%.3f / %.3f / %.3f", Percentile(w.RttUs, 50) / 1000.0,
                Percentile(w.RttUs, 99) / 1000.0, maxUs / 1000.0);
  if (!r) {
    std::printf("%-9s | %-10s | %-12s | %-6s | %-9s | %-11zu | %-28s | %-5llu | %s\n", label.c_str(), "",
                "", "", "", trips, rtt, (unsigned long long)w.Lost, "");
    return;
  }
  char in[32], cpu[32];
  // A negative value means there was no measurement. The format then is a plain "-", and printf
  // ignores the extra argument.
  std::snprintf(in, sizeof in, r->LoggedInMs < 0 ? "-" : "%.1f", r->LoggedInMs);
  std::snprintf(cpu, sizeof cpu, r->ServerCpuS < 0 ? "-" : "%.2f", r->ServerCpuS);
  std::printf("%-9s | %-10.1f | %-12s | %-6d | %-9d | %-11zu | %-28s | %-5llu | %s\n", label.c_str(),
              r->SocketsMs, in, r->Failed, r->TimedOut, trips, rtt, (unsigned long long)w.Lost, cpu);
  // One indented line per distinct failure text, with how often it occurred.
  for (const auto& [why, n] : r->Failures) std::printf("    %d x %s\n", n, why.c_str());
}

// "a,b,...": the positive numbers in it.
template <typename T>
std::vector<T> NumberList(const std::string& text) {
  std::vector<T> numbers;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    // Zero, negative and unreadable entries are dropped: "2,,x,-5,7" gives 2 and 7. Storm relies
    // on this for process ids, because kill() takes 0 or a negative number as a whole group of
    // processes.
    if (const long p = std::atol(text.substr(at, end - at).c_str()); p > 0) numbers.push_back(T(p));
    at = end + 1;
  }
  return numbers;
}

}  // namespace

void Pause() { std::this_thread::sleep_for(std::chrono::seconds(1)); }  // earlier sessions end

// The pair uses ids 0 and 1, the storm 2..; 48 fills the server's 50 user records.
int Storm(const Args& a) {
  Target t{"zul-server", int(a.Int("port")), pid_t(a.Int("pid")), a.Str("prefix", "bench"),
           a.Str("password", "secret1")};
  const int n = int(a.Int("clients", 48));
  const int rounds = int(a.Int("rounds", 3));
  // Seconds on the command line, milliseconds from here on; read as a fraction, so 0.5 gives 500.
  const int timeoutMs = int(a.Num("timeout", 30) * 1000);
  ChatPair pair(t);
  if (!pair.Ok()) return 1;
  pair.Start();
  // One second with nothing but the pair running, to compare the storm rounds with.
  const uint64_t q0 = zul::client::NowNs();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto quiet = pair.Between(q0, zul::client::NowNs());
  // The storm's ids start at 2, so the last one is n + 1: 48 clients are ids 2 to 49.
  std::printf("\nlogin storm: %s0 and %s1 keep a chat round trip going while %d clients (%s2..%s%d)"
              " connect and log in at once\n",
              t.IdPrefix.c_str(), t.IdPrefix.c_str(), n, t.IdPrefix.c_str(), t.IdPrefix.c_str(), n + 1);
  std::printf("%-9s | %-10s | %-12s | %-6s | %-9s | %-11s | %-28s | %-5s | %s\n", "round",
              "sockets ms", "logged in ms", "failed", "timed out", "round trips",
              "pair p50 / p99 / max ms", "lost", "server CPU s");
  std::printf("%s\n", std::string(126, '-').c_str());
  PrintStormLine("quiet 1 s", nullptr, quiet);
  std::fflush(stdout);
  // --freeze-pids a,b,...: those processes (a database server) are stopped for --freeze-ms
  // from the start of the last round.
  const std::vector<pid_t> frozen = NumberList<pid_t>(a.Str("freeze-pids"));
  const int freezeMs = int(a.Int("freeze-ms", 3000));
  for (int i = 1; i <= rounds; ++i) {
    // Stays empty except in the last round with processes to freeze, hence the joinable() test
    // below.
    std::thread freezer;
    if (i == rounds && !frozen.empty()) {
      // Stopped here, before the round starts, so that its first logins already meet the frozen
      // processes. Only the resuming runs on the thread, because RunStormRound occupies this one.
      for (pid_t p : frozen) kill(p, SIGSTOP);
      freezer = std::thread([&frozen, freezeMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(freezeMs));
        for (pid_t p : frozen) kill(p, SIGCONT);
      });
    }
    StormRound r = RunStormRound(t, 2, n, pair, timeoutMs);
    // Waits until the processes have been resumed, even when the round ended sooner: a round of 1
    // s with a freeze of 3000 ms waits about 2 s more. A thread destroyed while still joinable
    // would end the program.
    if (freezer.joinable()) freezer.join();
    PrintStormLine(std::to_string(i) + (i == rounds && !frozen.empty() ? " db stop" : ""), &r, r.Pair);
    std::fflush(stdout);
    // The next round logs the same ids in again, so their old sessions need time to end.
    Pause();
  }
  pair.Stop();
  std::printf("sockets: first connect until all %d are open; logged in: until the last successful login reply"
              " (- when none came).\nround trips: the pair's a -> b -> a chats with any part between"
              " the first connect and the last login reply.\n", n);
  return 0;
}

// The pair uses ids 0 and 1; the guessers try prefix2 with wrong passwords.
int Guess(const Args& a) {
  Target t{"zul-server", int(a.Int("port")), pid_t(a.Int("pid")), a.Str("prefix", "bench"),
           a.Str("password", "secret1")};
  const int connections = int(a.Int("connections", 100));
  const int tries = int(a.Int("tries", 10));
  ChatPair pair(t);
  if (!pair.Ok()) return 1;
  pair.Start();
  const uint64_t q0 = zul::client::NowNs();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto quiet = pair.Between(q0, zul::client::NowNs());
  // The window for the pair is taken inside this call, so the pair must still be running; it is
  // stopped right after.
  const GuessRound r = RunGuessers(t, connections, tries, pair);
  pair.Stop();
  // Takes the window by non-const reference, as PrintStormLine does, which is why the const result
  // is copied before its window is printed.
  auto line = [](const char* label, ChatPair::Window& w) {
    const double maxUs = w.RttUs.empty() ? 0 : *std::max_element(w.RttUs.begin(), w.RttUs.end());
    std::printf("  %-22s %6zu round trips, p50 / p99 / max %.3f / %.3f / %.3f ms, %llu lost\n", label,
                w.RttUs.size(), Percentile(w.RttUs, 50) / 1000.0, Percentile(w.RttUs, 99) / 1000.0,
                maxUs / 1000.0, (unsigned long long)w.Lost);
  };
  std::printf("\npassword guessers: %d connections x %d wrong passwords at once from one address while"
              " %s0 and %s1 chat (goal: pair p99 under 5 ms)\n",
              connections, tries, t.IdPrefix.c_str(), t.IdPrefix.c_str());
  GuessRound copy = r;
  line("pair, quiet 1 s:", quiet);
  line("pair, while guessing:", copy.Pair);
  std::printf("  guessers: %d turned away at accept, %d answers (107), %d ended by the server,"
              " %d timed out; done after %.0f ms; server CPU %.2f s\n",
              r.Refused, r.Answers, r.EndedByServer, r.TimedOut, r.WindowMs, r.ServerCpuS);
  return 0;
}

// The pair uses ids 0 and 1; prefix2 floods prefix3, one row per code.
int Hostile(const Args& a) {
  Target t{"zul-server", int(a.Int("port")), pid_t(a.Int("pid")), a.Str("prefix", "bench"),
           a.Str("password", "secret1")};
  const double seconds = a.Num("seconds", 5);
  const double readRate = a.Num("read-rate", 160000);
  // One table row per code, in the order given; a code may be repeated to measure it twice.
  const std::vector<int> codes = NumberList<int>(a.Str("codes", "2,132,147,170"));
  ChatPair pair(t);
  if (!pair.Ok()) return 1;
  pair.Start();
  std::printf("\nhostile client: %s2 floods %s3 (reading %.0f KB/s) for %.0f s a row while %s0 and %s1"
              " chat (goal: pair p99 under 5 ms)\n",
              t.IdPrefix.c_str(), t.IdPrefix.c_str(), readRate / 1000, seconds, t.IdPrefix.c_str(),
              t.IdPrefix.c_str());
  std::printf("%-5s | %-13s | %-12s | %-22s | %-11s | %-28s | %-5s | %s\n", "code", "flood MB sent",
              "reader MB", "reader", "round trips", "pair p50 / p99 / max ms", "lost",
              "server RSS MB before / peak");
  std::printf("%s\n", std::string(136, '-').c_str());
  // The exit status: a row whose setup failed makes it 1, but the remaining codes still run.
  int worst = 0;
  for (int code : codes) {
    HostileRow r = RunHostile(t, code, seconds, pair);
    if (!r.Ok) {
      std::printf("%-5d | setup failed\n", code);
      worst = 1;
      continue;
    }
    char reader[40], rtt[64];
    // ReaderEndedS stays at -1 unless the slow member saw its connection close, so 0 already
    // counts as closed.
    if (r.ReaderEndedS >= 0) std::snprintf(reader, sizeof reader, "closed, seen at %.2f s", r.ReaderEndedS);
    else std::snprintf(reader, sizeof reader, "on line");
    const double maxUs = r.Pair.RttUs.empty() ? 0 : *std::max_element(r.Pair.RttUs.begin(), r.Pair.RttUs.end());
    const size_t trips = r.Pair.RttUs.size();
    std::snprintf(rtt, sizeof rtt, "%.3f / %.3f / %.3f", Percentile(r.Pair.RttUs, 50) / 1000.0,
                  Percentile(r.Pair.RttUs, 99) / 1000.0, maxUs / 1000.0);
    // Bytes are shown in millions, while resident memory comes in KB and is divided by 1024.
    std::printf("%-5d | %13.1f | %12.2f | %-22s | %11zu | %-28s | %5llu | %.0f / %.0f\n", code,
                double(r.SentBytes) / 1e6, double(r.ReaderBytes) / 1e6, reader, trips, rtt,
                (unsigned long long)r.Pair.Lost, double(r.RssBeforeKb) / 1024, double(r.PeakRssKb) / 1024);
    // Each row appears as soon as it is measured, even when the output goes to a pipe or a file.
    std::fflush(stdout);
    // The next row logs the same two ids in again.
    Pause();
  }
  pair.Stop();
  std::printf("flood: what the server read of the hostile client's stream; reader: what the slow member"
              " read, and whether the server let it go\n(seen once the slow member has read what was"
              " already on its way, about 3 s after the server closed it).\n");
  return worst;
}

}  // namespace zul::load
