/*
 * Reads the clients' sockets on up to four threads and turns the byte streams into counters and
 * delays. The constructor gives each socket to one epoll set, so a client's buffer and sequence
 * table are touched by a single reading thread and need no lock. Loop gathers bytes and cuts off
 * whole messages, which Take then checks. Totals shared between threads are atomics, while delays
 * stay with their shard until Stop has joined the threads.
 */
#include "load/Receiver.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "zulclient/ServerFrames.h"
#include "zulclient/Stamp.h"

namespace zul::load {

// A client past the end of `readers` counts as read, so an empty vector means all of them.
Receiver::Receiver(Clients& clients, std::vector<bool> readers) {
  in_.resize(clients.size());
  size_t reading = 0;
  for (size_t i = 0; i < clients.size(); ++i)
    if (i >= readers.size() || readers[i]) ++reading;
  const size_t threads = std::clamp<size_t>(reading, 1, MaxThreads);
  for (size_t k = 0; k < threads; ++k) {
    shards_.push_back(std::make_unique<Shard>());
    shards_.back()->epfd = epoll_create1(EPOLL_CLOEXEC);
    shards_.back()->delays.reserve((1 << 20) / threads);
  }
  size_t k = 0;
  for (size_t i = 0; i < clients.size(); ++i) {
    in_[i].next.assign(clients.size(), 0);
    if (i < readers.size() && !readers[i]) continue;
    in_[i].fd = clients[i]->Fd();
    in_[i].buf = clients[i]->TakeBuffered();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = uint32_t(i);
    // `k` moves on only for clients that are read, which keeps the shares even: five readers on
    // four threads give the first shard two.
    epoll_ctl(shards_[k++ % threads]->epfd, EPOLL_CTL_ADD, in_[i].fd, &ev);
  }
}

Receiver::~Receiver() {
  Stop();
  for (auto& s : shards_) close(s->epfd);
}

void Receiver::Start() {
  for (auto& s : shards_) s->thread = std::thread([this, sh = s.get()] { Loop(*sh); });
}

void Receiver::Stop() {
  stop_ = true;
  for (auto& s : shards_)
    if (s->thread.joinable()) s->thread.join();
  // The destructor calls Stop again; without this flag the delays would be appended twice.
  if (merged_) return;
  merged_ = true;
  for (auto& s : shards_) DelaysUs.insert(DelaysUs.end(), s->delays.begin(), s->delays.end());
}

void Receiver::Loop(Shard& s) {
  epoll_event evs[64];
  while (!stop_) {
    // The 20 ms timeout bounds how long a quiet thread takes to notice `stop_`.
    const int k = epoll_wait(s.epfd, evs, 64, 20);
    for (int e = 0; e < k; ++e) {
      const int who = int(evs[e].data.u32);
      In& c = in_[size_t(who)];
      // One recv per event is enough: epoll is level-triggered here and reports the socket again
      // while bytes remain.
      const ssize_t r = recv(c.fd, s.scratch.data(), s.scratch.size(), MSG_DONTWAIT);
      if (r > 0) c.buf.insert(c.buf.end(), s.scratch.begin(), s.scratch.begin() + r);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
        epoll_ctl(s.epfd, EPOLL_CTL_DEL, c.fd, nullptr);  // closed by the server
        continue;
      }
      AllBytes += uint64_t(r > 0 ? r : 0);
      for (;;) {
        const long len = client::FrameLength(c.buf.data() + c.head, c.buf.size() - c.head);
        if (len <= 0) {
          if (len < 0) {  // lost track of the stream: nothing after this can be trusted
            ++Corrupt;
            epoll_ctl(s.epfd, EPOLL_CTL_DEL, c.fd, nullptr);
          }
          break;
        }
        Take(s, who, c.buf.data() + c.head, size_t(len));
        c.head += size_t(len);
      }
      // Taking a message only moves `head`; the front is erased once per read, and a partial
      // message stays for the next one.
      c.buf.erase(c.buf.begin(), c.buf.begin() + long(c.head));
      c.head = 0;
    }
  }
}

void Receiver::Take(Shard& s, int who, const uint8_t* d, size_t n) {
  const uint8_t code = d[0];
  std::optional<client::Stamp> st;
  if (code == 2 && n >= 2) st = client::ReadStamp(d + 2, n - 2);
  else if (code >= 137 && code <= 139 && n >= 5) st = client::ReadStamp(d + 5, n - 5);
  else {
    if (code == 103 && FirstLeaveNs == 0) FirstLeaveNs = int64_t(client::NowNs());
    return;
  }
  if (!st) {
    ++Corrupt;
    return;
  }
  const uint64_t now = client::NowNs();
  s.delays.push_back(uint32_t(std::min<uint64_t>((now - st->SentNs) / 1000, UINT32_MAX)));
  In& c = in_[size_t(who)];
  if (st->Sender < c.next.size()) {
    // Resyncs on what came: expecting 3 and getting 5 counts once, and 6 is expected next.
    if (st->Seq != c.next[st->Sender]) ++OutOfOrder;
    c.next[st->Sender] = st->Seq + 1;
  }
  ++Delivered;
  DeliveredBytes += n;
  if (OnStamp) OnStamp(who, *st);
}

double Percentile(std::vector<uint32_t>& v, double p) {
  if (v.empty()) return 0;
  // Ten values at p 50 give index 5, the sixth smallest; p 100 would give 10 and is held to 9.
  const size_t k = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())));
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k];
}

}  // namespace zul::load
