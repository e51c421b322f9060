// The real server, killed (SIGKILL) again and again while clients redeem refill tickets:
// afterwards every code has credited its account at most once, every redemption a client
// saw answered is credited, and a code still in the ticket database credited nothing.
// Rounds go on until N kills (default 10) have hit a redemption in flight, at most 4 N rounds.
//   crash_test --server <zul-server> [--kills N] [--seed S]
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crash/CrashLogin.h"
#include "soak/ServerProcess.h"
#include "zulclient/ClientConnection.h"

namespace client = zul::client;
using zul::soak::ServerProcess;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Accounts = 30;
// Codes per account, worth 1, 3, 9 and 27 coins: in base 3 the credit of an account shows
// each code as a digit, 1 when credited once; a 2 would be a code credited twice.
constexpr int CodesEach = 4;
constexpr int Threads = 6;
constexpr int64_t Coin = 10000;
constexpr int64_t Start = 20 * Coin;  // a new account's coins
const char* const Password = "secret1";

std::string Id(int i) { return "kill" + std::to_string(100 + i); }

int64_t Worth(int k) {
  int64_t w = 1;
  while (k-- > 0) w *= 3;
  return w;
}

std::string Code(int i, int k) {
  char amount[4];
  std::snprintf(amount, sizeof amount, "%03d", int(Worth(k)));
  std::string code = "Fff";
  code += char('A' + i % 26);
  code += char('A' + i / 26);
  code += char('A' + k);
  code += "DNABCZZ";
  return code + amount;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The codes of a ticket file; false when a line does not end in CR LF.
bool Codes(const std::string& text, std::vector<std::string>& out) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return false;
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return true;
}

int64_t LogIn(client::Connection& c, int port, const std::string& id) {
  return zul::crash::LogIn(c, port, id, Password);
}

enum class Answer { None, Credited, Refused };

Answer Redeem(client::Connection& c, const std::string& code, int64_t& balance) {
  if (!c.Send(client::RedeemTicket(code))) return Answer::None;
  for (;;) {
    auto f = c.Next(4000);
    if (!f) return Answer::None;
    if (f->Code == 202) {
      balance = f->I64(0);
      return Answer::Credited;
    }
    if (f->Code == 132) return Answer::Refused;
  }
}

// Every account is registered from this one address, and its used codes are tried again
// from there: refused refills that would otherwise slow the address down.
void WriteFolder(const std::string& dir) {
  std::ofstream(dir + "/zul-server.ini")
      << "[ServerType]\nproduct_type=service\n[Limits]\nAccountsPerAddressPerHour=1000\n"
         "FailedLoginsPerAddressPerMinute=1000\nFailedLoginsPerPrefixPerMinute=1000\n";
  std::ofstream tickets(dir + "/TicketDB.QDB", std::ios::binary);
  for (int i = 0; i < Accounts; ++i)
    for (int k = 0; k < CodesEach; ++k) tickets << Code(i, k) << "\r\n";
}

bool CreateAccounts(int port) {
  for (int i = 0; i < Accounts; ++i) {
    client::Connection c;
    if (!c.Connect("127.0.0.1", port) || !c.Send(client::CreateAccount(Id(i), Password, "")) ||
        !c.NextOf(192, 4000)) {
      std::fprintf(stderr, "cannot create %s\n", Id(i).c_str());
      return false;
    }
  }
  return true;
}

struct KillRun {
  KillRun(const std::string& server, const std::string& dir, int port, ServerProcess& proc)
      : Server(server), Dir(dir), Port(port), Proc(proc) {}

  const std::string& Server;
  const std::string& Dir;
  int Port;
  ServerProcess& Proc;
  std::atomic<int> Failures{0};
  // What the clients were told: a 202 means credited for good.
  std::vector<std::atomic<int>> Answered = std::vector<std::atomic<int>>(Accounts * CodesEach);
  int KilledInFlight = 0;
  int Rounds = 0;

  void Fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++Failures;
  }

  // One worker's accounts, each redeeming its codes in turn until the server is gone.
  void Redeemer(int t, std::atomic<int>& inFlight) {
    for (int i = t; i < Accounts; i += Threads) {
      client::Connection c;
      int64_t balance = LogIn(c, Port, Id(i));
      if (balance < 0) return;  // the server is gone
      for (int k = 0; k < CodesEach; ++k) {
        ++inFlight;
        int64_t after = 0;
        const Answer a = Redeem(c, Code(i, k), after);
        --inFlight;
        if (a == Answer::None) return;
        if (a != Answer::Credited) continue;
        if (Answered[i * CodesEach + k].exchange(1) == 1) Fail(Code(i, k) + " was credited twice over the wire");
        if (after != balance + Worth(k) * Coin)
          Fail(Id(i) + " went from " + std::to_string(balance) + " to " + std::to_string(after));
        balance = after;
      }
    }
  }

  void KillRounds(int kills, std::mt19937& rng) {
    for (; Rounds < 4 * kills && KilledInFlight < kills; ++Rounds) {
      if (Rounds > 0 && !Proc.Start(Server, Dir, Port)) {
        Fail("the server did not come back after a kill (see server.log)");
        break;
      }
      std::atomic<int> inFlight{0};
      std::vector<std::thread> workers;
      for (int t = 0; t < Threads; ++t) workers.emplace_back([this, t, &inFlight] { Redeemer(t, inFlight); });
      // Somewhere in the middle of the logins and redemptions.
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 180));
      if (inFlight > 0) ++KilledInFlight;
      Proc.Kill();
      for (auto& w : workers) w.join();
    }
  }

  // What the files say, before anything else runs: the codes still open.
  std::set<std::string> CheckFiles() {
    std::vector<std::string> tickets, used;
    if (!Codes(ReadFile(Dir + "/TicketDB.QDB"), tickets)) Fail("TicketDB.QDB has a line without CR LF");
    if (!Codes(ReadFile(Dir + "/UsedTicketDB.QDB"), used)) Fail("UsedTicketDB.QDB has a line without CR LF");
    std::map<std::string, int> seen;
    for (const auto& c : tickets) ++seen[c];
    for (const auto& c : used) ++seen[c];
    for (const auto& [code, n] : seen)
      if (n > 1) Fail(code + " is in the ticket files " + std::to_string(n) + " times");
    return std::set<std::string>(tickets.begin(), tickets.end());
  }

  // Each account's balance read as digits, one per code; each code tried again.
  void CheckAccounts(const std::set<std::string>& open, int& credited, int& lost) {
    for (int i = 0; i < Accounts; ++i) {
      client::Connection c;
      const int64_t balance = LogIn(c, Port, Id(i));
      if (balance < Start || (balance - Start) % Coin != 0) {
        Fail(Id(i) + " holds " + std::to_string(balance));
        continue;
      }
      int64_t digits = (balance - Start) / Coin;
      int64_t now = balance;
      for (int k = 0; k < CodesEach; ++k, digits /= 3) {
        const std::string code = Code(i, k);
        const int64_t digit = digits % 3;
        if (digit > 1) Fail(code + " credited " + std::to_string(digit) + " times");
        credited += digit == 1;
        if (Answered[i * CodesEach + k] && digit != 1) Fail(code + " was answered as credited, but is not");
        if (open.count(code) && digit != 0) Fail(code + " is still redeemable but credited");
        int64_t after = 0;
        const Answer again = Redeem(c, code, after);
        if (open.count(code)) {
          if (again != Answer::Credited || after != now + Worth(k) * Coin) Fail(code + " was not accepted at last");
          now = after;
        } else {
          if (again != Answer::Refused) Fail(code + " was accepted again");
          if (digit == 0) ++lost;  // killed between the ticket file and the balance
        }
      }
      if (digits != 0) Fail(Id(i) + " holds more than its codes are worth");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string server;
  int kills = 10;
  uint32_t seed = uint32_t(time(nullptr));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--server")) server = argv[i + 1];
    else if (!std::strcmp(argv[i], "--kills")) kills = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seed")) seed = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
  }
  if (server.empty()) {
    std::fprintf(stderr, "usage: %s --server <zul-server> [--kills N] [--seed S]\n", argv[0]);
    return 2;
  }
  std::printf("killed redemptions: %d kills, seed %u\n", kills, seed);
  std::mt19937 rng(seed);
  char dirTemplate[] = "/tmp/zul-kill.XXXXXX";
  if (!mkdtemp(dirTemplate)) return 2;
  const std::string dir = dirTemplate;
  WriteFolder(dir);
  const int port = zul::soak::QuietPort(rng());
  ServerProcess proc;
  if (!proc.Start(server, dir, port)) {
    std::fprintf(stderr, "the server did not start (see %s/server.log)\n", dir.c_str());
    return 1;
  }
  if (!CreateAccounts(port)) return 1;

  KillRun run(server, dir, port, proc);
  run.KillRounds(kills, rng);
  const std::set<std::string> open = run.CheckFiles();
  if (!proc.Start(server, dir, port)) {
    run.Fail("the server did not start for the checks");
    return 1;
  }
  int credited = 0, lost = 0;
  run.CheckAccounts(open, credited, lost);
  proc.Stop();
  if (run.KilledInFlight == 0) run.Fail("no kill came while a redemption was under way");
  std::printf("kills during redemptions: %d of %d; credited before the checks: %d; used without "
              "their coins: %d\n",
              run.KilledInFlight, run.Rounds, credited, lost);
  if (run.Failures == 0) {
    std::string rm = "rm -rf " + dir;
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "left %s\n", dir.c_str());
  } else {
    std::fprintf(stderr, "kept %s for a look\n", dir.c_str());
  }
  return run.Failures == 0 ? 0 : 1;
}
