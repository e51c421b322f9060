// The soak run: the real server as a child process, 50 churning clients and a set of
// misbehaving ones for the whole run, then the checks that nothing was lost or left behind.
//   soak_test --server <zul-server> [--seconds N] [--seed S]
// N defaults to ZUL_SOAK_SECONDS, else 60.
#include <QCoreApplication>
#include <QString>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "accounts/FileAccountStore.h"
#include "accounts/SqlAccountStore.h"
#include "soak/ChurnGroup.h"
#include "soak/Misbehavers.h"
#include "soak/ServerProcess.h"
#include "zulclient/ProcStats.h"

using namespace zul::soak;
namespace client = zul::client;
using Clock = std::chrono::steady_clock;

namespace {

// 10 groups of 5 are 50 clients, as many as there are user records. With the misbehaving ids and
// the probe up to 58 ids compete for them, so refused logins are a normal part of the run.
constexpr int Groups = 10;
constexpr int GroupSize = 5;
// Has to agree with the connections value main writes to the ini file; the pool check at the end
// relies on it.
constexpr int UserRecords = 50;  // the package server's pool

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

bool MakeAccounts(const std::string& dir) {
  zul::accounts::SqlAccountStore closedTable;  // only user.qdb is written
  zul::accounts::FileAccountStore accounts(closedTable, QString::fromStdString(dir), 200);
  accounts.Table().SetLimit(200);  // the server sets it from dbsize; here nobody else does
  accounts.ReloadUsers();
  std::vector<std::string> ids;
  // 50 churn ids, 7 misbehaving ones and the probe make 58 accounts, well within the limit of 200.
  // StartLoad and the checks use the same names, so a new client needs its id added here.
  for (int i = 0; i < Groups * GroupSize; ++i) ids.push_back("soak" + std::to_string(i));
  for (int i = 0; i < 7; ++i) ids.push_back("bad" + std::to_string(i));
  ids.push_back("probe1");
  for (const auto& id : ids) {
    const QString r = accounts.AddAccount(QString::fromStdString(id), Password, "nick");
    if (r != zul::accounts::ConsoleText::Added) {
      std::fprintf(stderr, "cannot add account %s: %s\n", id.c_str(), r.toLatin1().constData());
      return false;
    }
  }
  return true;
}

// Waits until the server's open descriptors are back at `baseline`; the last count seen.
int SettleFds(pid_t pid, int baseline, int ms) {
  int n = client::OpenFds(pid);
  // Waits on any difference, not just on too many: a count under the baseline is also given the
  // time to settle, and is returned as it stands when the time is up.
  for (int waited = 0; n != baseline && waited < ms; waited += 100) {
    SleepMs(100);
    n = client::OpenFds(pid);
  }
  return n;
}

// One login and logoff first, so whatever the server opens once (log files) is open.
void FirstLogin(Shared& sh) {
  std::unique_ptr<client::Connection> c;
  if (TryLogin(sh, "probe1", c) != LoginResult::Ok) {
    sh.Fail("first login failed");
    return;
  }
  c->Send(client::Logoff());
  // Waiting for the server to close its end keeps this connection from being counted in the
  // baseline main takes next.
  c->WaitClosed(5000);
}

// Memory and liveness; a climb shows in the minute lines.
void WatchMemory(Shared& sh, pid_t pid, std::atomic<uint64_t>& rssPeak) {
  const auto began = Clock::now();
  int minute = 0;
  while (!sh.Stop) {
    const auto s = client::SampleProcess(pid);
    // Returning after the first failure keeps a dead server from adding the same message five
    // times a second.
    if (!s.Ok || !client::Alive(pid)) {
      sh.Fail("the server process is gone");
      return;
    }
    // This thread is the only writer once main has set the start value, so comparing first and
    // storing after loses no peak.
    if (s.RssKb > rssPeak) rssPeak = s.RssKb;
    // Each line is due at a multiple of 60 s from the start, not 60 s after the last line, so
    // sampling delays do not add up.
    if (Seconds(began) >= 60.0 * (minute + 1)) {
      ++minute;
      std::printf("soak: minute %d: server resident memory %.1f MB (peak so far %.1f MB)\n", minute,
                  s.RssKb / 1024.0, rssPeak.load() / 1024.0);
      std::fflush(stdout);
    }
    SleepMs(200);
  }
}

// The server answers a login throughout.
void ProbeLogins(Shared& sh, std::atomic<double>& slowestAnswer) {
  while (!sh.Stop) {
    const auto t0 = Clock::now();
    std::unique_ptr<client::Connection> c;
    const LoginResult r = TryLogin(sh, "probe1", c, 10000);
    const double took = Seconds(t0);
    // A refusal is an answer too: with the pool full the probe may well get no record, and only
    // silence or a lost connection is a failure. Its time still counts towards the slowest answer.
    if (r == LoginResult::NoAnswer) sh.Fail("the server did not answer a login within 10 s");
    if (took > slowestAnswer) slowestAnswer = took;
    if (c) c->Send(client::Logoff());
    SleepMs(1000);
  }
}

void StartLoad(std::vector<std::thread>& threads, Shared& sh, MisbehaverCounts& bad, uint32_t seed) {
  // The seed and the group number are captured by value; the shared state and the counters are
  // references to main's locals, which is why main joins the threads before it goes on.
  threads.emplace_back([&sh, &bad, seed] { RunRandomBytes(sh, bad, "bad0", seed); });
  threads.emplace_back([&sh] { RunSilent(sh, "bad1"); });
  threads.emplace_back([&sh, &bad] { RunSlowReader(sh, bad, "bad2", "bad3"); });
  threads.emplace_back([&sh, &bad, seed] { RunMidMessage(sh, bad, "bad4", seed + 1); });
  threads.emplace_back([&sh, &bad] { RunHugeBlock(sh, bad, "bad5"); });
  threads.emplace_back([&sh, &bad] { RunNegativeBlock(sh, bad, "bad6"); });
  // Group 3 gets the ids from soak15 to soak19 and the seed plus 103. The offset of 100 keeps the
  // groups' seeds apart from the two used above.
  for (int g = 0; g < Groups; ++g)
    threads.emplace_back([&sh, g, seed] { RunChurnGroup(sh, g, GroupSize, g * GroupSize, seed + 100 + g); });
}

// Every user record is free again: all of them log in at once, and one more is refused.
void CheckUserPool(Shared& sh) {
  // Holds every connection until the function returns. Letting one go early would free its record,
  // and the extra login below could then succeed.
  std::vector<std::unique_ptr<client::Connection>> all(UserRecords);
  int in = 0;
  // One deadline for all 50 logins together. Refusals are retried until then because the server
  // may still be ending earlier sessions; a login without an answer is not retried.
  const auto end = Clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < UserRecords; ++i) {
    LoginResult r;
    while ((r = TryLogin(sh, "soak" + std::to_string(i), all[i])) == LoginResult::Refused && Clock::now() < end)
      SleepMs(100);
    if (r == LoginResult::Ok) ++in;
  }
  if (in != UserRecords)
    sh.Fail(std::to_string(in) + " of the " + std::to_string(UserRecords) + " user records could log in after the churn");
  // Does not go through TryLogin, which reports 107 and 108 alike as refused; here the code has to
  // be 107 and its first byte 2.
  auto extra = std::make_unique<client::Connection>();
  extra->Connect("127.0.0.1", sh.Port);
  extra->Send(client::Login("probe1", Password));
  auto f = extra->NextOf(107, 10000);
  if (!f || f->U8(0) != 2) sh.Fail("a login past the user pool was not refused as such");
}

// Nothing left behind: descriptors back at the start's count, before and after the pool check.
void CheckLeftovers(Shared& sh, pid_t pid, int baselineFds) {
  int fds = SettleFds(pid, baselineFds, 20000);
  if (fds != baselineFds)
    sh.Fail("open descriptors after the churn: " + std::to_string(fds) + ", at start " + std::to_string(baselineFds));
  CheckUserPool(sh);
  // The pool check opened 51 more connections and dropped them on return, so the count has to
  // settle a second time.
  fds = SettleFds(pid, baselineFds, 20000);
  if (fds != baselineFds)
    sh.Fail("open descriptors at the end: " + std::to_string(fds) + ", at start " + std::to_string(baselineFds));
  std::printf("soak: open descriptors %d at start, %d at the end\n", baselineFds, fds);
}

}  // namespace

int main(int argc, char** argv) {
  std::string server;
  int seconds = std::getenv("ZUL_SOAK_SECONDS") ? std::atoi(std::getenv("ZUL_SOAK_SECONDS")) : 60;
  uint32_t seed = uint32_t(time(nullptr));
  // Options are read in pairs and override the environment. An unknown pair, or a last option
  // without its value, is passed over in silence.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--server")) server = argv[i + 1];
    else if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seed")) seed = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
  }
  if (server.empty()) {
    std::fprintf(stderr, "usage: %s --server <zul-server> [--seconds N] [--seed S]\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  // The seed is printed so that a failed run can be repeated with --seed.
  std::printf("soak: %d s, seed %u\n", seconds, seed);
  std::fflush(stdout);

  // An array and not a pointer to a literal, because mkdtemp writes the chosen name into it.
  char tmpl[] = "/tmp/zul-soak-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  // The 200 matches the limit MakeAccounts sets. The settings and the accounts are in place before
  // the server starts.
  std::ofstream(dir + "/zul-server.ini") << "[ServerType]\nproduct_type=package\nconnections=50\ndbsize=200\n";
  if (!MakeAccounts(dir)) return 1;

  Shared sh;
  // Mixing in the process id gives two runs with the same seed different ports to try.
  sh.Port = QuietPort(seed ^ uint32_t(getpid()));
  ServerProcess proc;
  if (!proc.Start(server, dir, sh.Port)) {
    std::fprintf(stderr, "the server did not start (see %s/server.log)\n", dir.c_str());
    return 1;
  }
  const pid_t pid = proc.Pid();
  FirstLogin(sh);
  SleepMs(1000);
  // Taken after the first login and a second's rest, since the leftover checks compare against
  // exactly this number.
  const int baselineFds = client::OpenFds(pid);
  const uint64_t rssStart = client::SampleProcess(pid).RssKb;

  std::atomic<uint64_t> rssPeak{rssStart};
  std::atomic<double> slowestAnswer{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] { WatchMemory(sh, pid, rssPeak); });
  threads.emplace_back([&] { ProbeLogins(sh, slowestAnswer); });
  MisbehaverCounts bad;
  StartLoad(threads, sh, bad, seed);

  const auto start = Clock::now();
  while (Seconds(start) < seconds && client::Alive(pid)) SleepMs(100);
  // The clients have to be stopped and joined before the leftover checks; one still connected
  // would hold a descriptor and a user record.
  sh.Stop = true;
  for (auto& t : threads) t.join();
  std::printf("soak: %ld room sessions, %ld relayed messages checked, %ld random-byte sessions, "
              "%ld mid-message drops, %ld huge and %ld negative blocks refused, slow reader cut "
              "off %ld times; slowest login answer %.2f s\n",
              sh.Cycles.load(), sh.Delivered.load(), bad.RandomSessions.load(),
              bad.MidMessageDrops.load(), bad.HugeBlocksRefused.load(),
              bad.NegativeBlocksRefused.load(), bad.SlowReaderCut.load(), slowestAnswer.load());

  if (!client::Alive(pid)) sh.Fail("the server is not running at the end");
  else CheckLeftovers(sh, pid, baselineFds);
  // Sampled before the server is stopped, while there is still a process to measure.
  const uint64_t rssEnd = client::SampleProcess(pid).RssKb;
  std::printf("soak: server resident memory: start %.1f MB, peak %.1f MB, end %.1f MB\n",
              rssStart / 1024.0, rssPeak.load() / 1024.0, rssEnd / 1024.0);
  const int status = proc.Stop();
  if (status != 0) sh.Fail("the server exited with status " + std::to_string(status));
  // Read after the stop, so that a bad exit status counts as well.
  const size_t failures = sh.Failures();
  std::printf("soak: %s (%zu failures); server folder %s\n", failures ? "FAILED" : "passed",
              failures, dir.c_str());
  // After a failure the folder stays, with the server's log in it.
  if (!failures) std::system(("rm -rf '" + dir + "'").c_str());
  return failures ? 1 : 0;
}
