// Three instances of one cluster, 50 users each: private messages from the first instance's
// users to their friends on the second (latency one at a time, then the rate of a stream),
// and the time until every friend elsewhere has the 167 of 50 logins made at once.
//   cluster_bench <port A> <port B> <port C> [prefix]
// Accounts <prefix>0..149: 0..49 log in on A, 50..99 on B, 100..149 on C; i and i + 50 list
// each other (the script writes the lists).
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "zulclient/ClientConnection.h"

using namespace zul::client;
using Clock = std::chrono::steady_clock;

namespace {

std::unique_ptr<Connection> In(int port, const std::string& id) {
  auto c = std::make_unique<Connection>();
  if (!c->Connect("127.0.0.1", port) || !c->Send(Login(id, "secret1")) || !c->NextOf(0, 10000)) {
    std::fprintf(stderr, "%s cannot log in on %d\n", id.c_str(), port);
    std::exit(1);
  }
  return c;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <port A> <port B> <port C> [prefix]\n", argv[0]);
    return 2;
  }
  const int ports[3] = {std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3])};
  const std::string prefix = argc > 4 ? argv[4] : "bench";
  auto id = [&](int i) { return prefix + std::to_string(i); };
  constexpr int N = 50;

  std::vector<std::unique_ptr<Connection>> b, c;
  for (int i = 0; i < N; ++i) b.push_back(In(ports[1], id(N + i)));
  for (int i = 0; i < N; ++i) c.push_back(In(ports[2], id(2 * N + i)));
  for (auto& x : b) x->Drain(50);

  // Presence fan-out: 50 logins on A sent at once.
  std::vector<std::unique_ptr<Connection>> a;
  const auto start = Clock::now();
  for (int i = 0; i < N; ++i) {
    a.push_back(std::make_unique<Connection>());
    if (!a.back()->Connect("127.0.0.1", ports[0]) || !a.back()->Send(Login(id(i), "secret1"))) {
      std::fprintf(stderr, "%s cannot connect to %d\n", id(i).c_str(), ports[0]);
      return 1;
    }
  }
  Clock::time_point last = start;
  for (int i = 0; i < N; ++i) {
    if (!b[i]->NextOf(167, 20000)) {
      std::fprintf(stderr, "%s got no 167\n", id(N + i).c_str());
      return 1;
    }
    last = std::max(last, Clock::now());
  }
  std::printf("presence fan-out: 50 logins on A, every friend on B has its 167 after %.1f ms\n",
              Ms(last - start));
  for (auto& x : a) x->NextOf(0, 10000);
  for (auto& x : b) x->Drain(100);

  // Latency, one message at a time.
  std::vector<double> lat;
  for (int k = 0; k < 2000; ++k) {
    const int i = k % N;
    const auto t = Clock::now();
    if (!a[i]->Send(TextMessage(id(i), id(N + i), "ping " + std::to_string(k)))) {
      std::fprintf(stderr, "%s cannot send\n", id(i).c_str());
      return 1;
    }
    if (!b[i]->NextOf(132, 5000)) {
      std::fprintf(stderr, "message %d lost\n", k);
      return 1;
    }
    lat.push_back(Ms(Clock::now() - t));
  }
  std::printf("132 A -> B, one at a time: p50 %.3f ms, p99 %.3f ms, max %.3f ms (%zu messages)\n",
              Percentile(lat, 0.5), Percentile(lat, 0.99), *std::max_element(lat.begin(), lat.end()),
              lat.size());

  // Rate: every A user streams to its friend on B; counted when received.
  constexpr int PerUser = 400;
  const auto rateStart = Clock::now();
  for (int k = 0; k < PerUser; ++k)
    for (int i = 0; i < N; ++i)
      if (!a[i]->Send(TextMessage(id(i), id(N + i), "stream"))) {
        std::fprintf(stderr, "%s cannot send\n", id(i).c_str());
        return 1;
      }
  int received = 0;
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < PerUser; ++k)
      if (b[i]->NextOf(132, 10000)) ++received;
  const double seconds = Ms(Clock::now() - rateStart) / 1000.0;
  std::printf("132 A -> B stream: %d of %d received in %.2f s, %.0f messages/s out of one instance\n",
              received, N * PerUser, seconds, received / seconds);
  return received == N * PerUser ? 0 : 1;
}
