#pragma once
// What every thread of the soak run shares: where the server is, when to stop, what failed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zulclient/ClientConnection.h"

namespace zul::soak {

inline const char* const Password = "secret1";

struct Shared {
  int Port = 0;
  std::atomic<bool> Stop{false};
  std::atomic<long> Delivered{0};  // stamped messages checked at their receivers
  std::atomic<long> Cycles{0};     // room sessions finished by the churn groups

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failures_.size() < 50) std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    failures_.push_back(what);
  }
  size_t Failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> failures_;
};

enum class LoginResult { Ok, Refused, NoAnswer };

// Connects and logs in; Refused covers a full user pool (107/2) and an id whose previous
// session the server is still ending (108), which a churning client simply retries.
inline LoginResult TryLogin(Shared& sh, const std::string& id,
                            std::unique_ptr<client::Connection>& out, int timeoutMs = 10000) {
  auto c = std::make_unique<client::Connection>();
  if (!c->Connect("127.0.0.1", sh.Port)) return LoginResult::NoAnswer;
  if (!c->Send(client::Login(id, Password))) return LoginResult::NoAnswer;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    auto f = c->Next(100);
    if (!f) {
      if (c->Closed()) return LoginResult::NoAnswer;
      continue;
    }
    if (f->Code == 0) {
      out = std::move(c);
      return LoginResult::Ok;
    }
    if (f->Code == 107 || f->Code == 108) return LoginResult::Refused;
  }
  return LoginResult::NoAnswer;
}

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace zul::soak
