#pragma once
// The receiving side of a load run: one thread reads every client's socket, cuts the stream
// into messages, and checks each stamped relay for sender, order and content.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "load/Target.h"
#include "zulclient/Stamp.h"

namespace zul::load {

class Receiver {
 public:
  // `readers[i]` false leaves client i unread (a member that stopped reading).
  Receiver(Clients& clients, std::vector<bool> readers);
  ~Receiver();
  void Start();
  void Stop();

  std::atomic<uint64_t> Delivered{0};       // stamped relays that arrived intact
  std::atomic<uint64_t> DeliveredBytes{0};  // their whole messages, code and length included
  std::atomic<uint64_t> AllBytes{0};        // everything read
  std::atomic<uint64_t> Corrupt{0};
  std::atomic<uint64_t> OutOfOrder{0};
  std::atomic<int64_t> FirstLeaveNs{0};     // when a member-left notice first came
  // Stamped messages from `sender` that the server delivered to `receiver`, for the callback.
  std::function<void(int receiver, const client::Stamp&)> OnStamp;

  // One-way delays in microseconds; read after Stop.
  std::vector<uint32_t> DelaysUs;

 private:
  void Loop();
  void Take(int who, const uint8_t* d, size_t n);

  struct In {
    int fd = -1;
    std::vector<uint8_t> buf;
    size_t head = 0;
    std::vector<uint32_t> next;  // next seq expected per sender
  };
  std::vector<In> in_;
  std::vector<uint8_t> scratch_ = std::vector<uint8_t>(256 * 1024);
  int epfd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// p-th percentile (0..100) of `v`, which it sorts.
double Percentile(std::vector<uint32_t>& v, double p);

}  // namespace zul::load
