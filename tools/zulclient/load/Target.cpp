/*
 * Prepares the clients that the load runs work with. LoginClients logs in numbered users,
 * MakeRooms seats them in rooms, and Settle reads away what the server sends in the meantime. Both
 * builders give back the full set or an empty one, so callers need only test for empty.
 */
#include "load/Target.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace zul::load {

using Clock = std::chrono::steady_clock;

Clients LoginClients(const Target& t, int n, int first) {
  Clients out;
  // One deadline of 60 seconds for the retries of all clients together, not for each.
  const auto end = Clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < n; ++i) {
    const std::string id = t.IdPrefix + std::to_string(first + i);
    for (;;) {
      auto c = std::make_unique<client::Connection>();
      if (!c->Connect("127.0.0.1", t.Port) || !c->Send(client::Login(id, t.Password))) {
        std::fprintf(stderr, "%s: cannot connect as %s\n", t.Name.c_str(), id.c_str());
        return {};
      }
      std::optional<client::Frame> f;
      // Skips other frames until the login is accepted (0) or refused (107, 108).
      while ((f = c->Next(10000)) && f->Code != 0 && f->Code != 107 && f->Code != 108) {
      }
      if (f && f->Code == 0) {
        out.push_back(std::move(c));
        break;
      }
      if (!f || Clock::now() > end) {
        std::fprintf(stderr, "%s: login of %s failed\n", t.Name.c_str(), id.c_str());
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // pool still full: retry
    }
  }
  return out;
}

Clients MakeRooms(const Target& t, int rooms, int members) {
  Clients c = LoginClients(t, rooms * members);
  if (c.empty()) return {};
  for (int r = 0; r < rooms; ++r) {
    // Each room takes a run of `members` clients and the first is its host: with 4 members,
    // clients 0, 4, 8.
    client::Connection& host = *c[size_t(r * members)];
    host.Send(client::MakeRoom("  bench", uint8_t(members), 2, 0, ""));
    auto made = host.NextOf(100, 10000);
    if (!made) {
      std::fprintf(stderr, "%s: make room %d failed\n", t.Name.c_str(), r);
      return {};
    }
    // Guests need this number to enter, so the host's reply has to come first.
    const int no = made->U8(0);
    for (int m = 1; m < members; ++m) {
      client::Connection& g = *c[size_t(r * members + m)];
      g.Send(client::EnterRoom(no, ""));
      if (!g.NextOf(101, 10000)) {
        std::fprintf(stderr, "%s: enter room %d failed\n", t.Name.c_str(), no);
        return {};
      }
    }
  }
  for (auto& k : c) k->Send(client::VideoBase(1));
  Settle(c, 500);
  return c;
}

// Runs for the full `ms` even when nothing arrives; Next(0) takes what is there without waiting.
void Settle(Clients& c, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    for (auto& k : c)
      while (k->Next(0)) {
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace zul::load
