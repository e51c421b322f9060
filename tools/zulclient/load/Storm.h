#pragma once
// The login storm: many clients connect and log in at once while one pair of members keeps a
// chat round trip going, to see what a burst of logins does to the users already on line.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "load/Target.h"

namespace zul::load {

// prefix0 and prefix1 in one room, chatting back and forth on their own thread.
class ChatPair {
 public:
  explicit ChatPair(const Target& t);
  ~ChatPair();
  bool Ok() const { return c_.size() == 2; }
  void Start();
  void Stop();

  struct Window {
    std::vector<uint32_t> RttUs;  // round trips with any part in the window
    uint64_t Lost = 0;            // round trips given up in it (a line did not come)
  };
  // Waits for the round trip in flight at `toNs` to end first.
  Window Between(uint64_t fromNs, uint64_t toNs) const;

 private:
  struct Trip {
    uint64_t StartNs = 0, EndNs = 0;
    bool Lost = false;
  };
  void Loop();

  Clients c_;
  mutable std::mutex mu_;
  mutable std::condition_variable recorded_;
  std::vector<Trip> trips_;
  bool running_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct StormRound {
  int Count = 0;
  double SocketsMs = 0;   // first connect until every socket is open
  double LoggedInMs = -1;  // first connect until the last successful login reply
  double WindowMs = 0;    // first connect until the last login reply of any kind
  int LoggedIn = 0, Failed = 0, TimedOut = 0;
  std::map<std::string, int> Failures;  // by cause
  ChatPair::Window Pair;
  double ServerCpuS = -1;  // over the window; -1 without a pid
};

// Clients prefix<first>.. prefix<first + clients - 1> connect, all send their Login as fast
// as they can, and each waits up to `timeoutMs` for its reply; then the ones logged in log
// off and every connection is closed.
StormRound RunStormRound(const Target& t, int first, int clients, const ChatPair& pair,
                         int timeoutMs = 30000);

}  // namespace zul::load
