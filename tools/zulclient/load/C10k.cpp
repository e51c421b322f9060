/*
 * Takes one server through a fixed series of steps and samples its memory between them:
 * connections opened and closed, a burst of logins, then idle clients and busy rooms beside held
 * connections. The pauses belong to the measurement, since the server needs time to let go of one
 * step before the next is sampled.
 */
#include "load/C10k.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "load/Held.h"
#include "zulclient/ProcStats.h"

namespace zul::load {
namespace {

using Clock = std::chrono::steady_clock;

uint64_t Rss(const Target& t) { return client::SampleProcess(t.Pid).RssKb; }

// Closed connections end in the server's next pass, their memory after that.
void Quiet(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

double LoginAtOnce(const Target& t, int n) {
  Clients c;
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto k = std::make_unique<client::Connection>();
    if (!k->Connect("127.0.0.1", t.Port) ||
        !k->Send(client::Login(t.IdPrefix + std::to_string(i), t.Password)))
      return -1;
    c.push_back(std::move(k));
  }
  // Every login is already sent, so reading the replies one by one still times the whole burst.
  // Frames with other codes are skipped; 107 and 108 count as failure.
  for (auto& k : c) {
    std::optional<client::Frame> f;
    while ((f = k->Next(30000)) && f->Code != 0 && f->Code != 107 && f->Code != 108) {
    }
    if (!f || f->Code != 0) return -1;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

C10kResult RunC10k(const Target& t, const C10kSettings& s) {
  C10kResult r;
  Quiet(1000);
  r.RssStartKb = Rss(t);
  {
    // The scope closes these sockets before RssAfterChurnKb is read.
    HeldConnections churn;
    if (!churn.Open(t.Port, s.Churn)) return r;
    Quiet(1000);
    r.RssChurnKb = Rss(t);
  }
  Quiet(2000);
  r.RssAfterChurnKb = Rss(t);
  r.LoginMs = LoginAtOnce(t, s.Logins);
  Quiet(1000);  // those sessions end before the next logins
  {
    HeldConnections held;
    if (!held.Open(t.Port, s.Held)) return r;
    r.HeldOpenMs = held.OpenMs;
    Quiet(1000);
    r.Idle = RunIdle(t, s.Logins, s.IdleSeconds);
    // Also empties the sockets before the rooms start; the later Drain's count is not kept.
    r.HeldEnded = held.Drain();
    Quiet(1000);
    r.Rooms = RunFanOut(t, s.Rooms);
    held.Drain();
  }
  Quiet(2000);
  r.RssAfterKb = Rss(t);
  r.Ok = r.Idle.Ok && r.Rooms.Ok;
  return r;
}

}  // namespace zul::load
