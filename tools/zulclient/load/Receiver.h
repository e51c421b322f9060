#pragma once
// The receiving side of a load run: a few threads, each reading its share of the clients'
// sockets (one thread checking every byte of a flood was slower than either server), cut the
// streams into messages and check each stamped relay for sender, order and content.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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
  // Stamped messages from `sender` that the server delivered to `receiver`, for the callback
  // (called from the reading threads).
  std::function<void(int receiver, const client::Stamp&)> OnStamp;

  // One-way delays in microseconds; read after Stop.
  std::vector<uint32_t> DelaysUs;

  static constexpr size_t MaxThreads = 4;

 private:
  struct Shard {
    int epfd = -1;
    std::thread thread;
    std::vector<uint32_t> delays;
    std::vector<uint8_t> scratch = std::vector<uint8_t>(256 * 1024);
  };
  void Loop(Shard& s);
  void Take(Shard& s, int who, const uint8_t* d, size_t n);

  struct In {
    int fd = -1;
    std::vector<uint8_t> buf;
    size_t head = 0;
    std::vector<uint32_t> next;  // next seq expected per sender
  };
  std::vector<In> in_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<bool> stop_{false};
  bool merged_ = false;
};

// p-th percentile (0..100) of `v`, which it sorts.
double Percentile(std::vector<uint32_t>& v, double p);

}  // namespace zul::load
