/*
 * Logs in two clients, one flooding and one reading slowly, and drives both from a single loop
 * while the pair chats elsewhere. The loop must not block on either socket, so it sends and
 * receives without waiting and sleeps briefly when the flood cannot move. Setup failures return
 * early with Ok still false.
 */
#include "load/Hostile.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "zulclient/ClientMessages.h"
#include "zulclient/ProcStats.h"
#include "zulclient/Stamp.h"

namespace zul::load {

namespace {

client::Bytes OneOf(int code, const std::string& from, const std::string& to) {
  switch (code) {
    case 2: return client::Chat(std::string(250, 'c'));
    case 132: return client::TextMessage(from, to, std::string(250, 'p'));
    case 147: return client::Signal(1, 2, 3);
    default: return client::FriendRequest(to);
  }
}

// Takes what the socket has, up to `most` bytes, without waiting; -1 once it is closed.
long Take(int fd, size_t most) {
  // The bytes are thrown away, so one shared buffer serves both sockets; this holds as long as
  // only one thread calls Take.
  static uint8_t sink[64 * 1024];
  size_t taken = 0;
  while (taken < most) {
    const ssize_t n = recv(fd, sink, std::min(sizeof sink, most - taken), MSG_DONTWAIT);
    if (n == 0) return -1;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? long(taken) : -1;
    taken += size_t(n);
  }
  return long(taken);
}

}  // namespace

HostileRow RunHostile(const Target& t, int code, double seconds, const ChatPair& pair, int hostile,
                      double readBytesPerS) {
  HostileRow r;
  r.Code = code;
  Clients c = LoginClients(t, 2, hostile);
  if (c.empty()) return r;
  client::Connection& flooder = *c[0];
  client::Connection& reader = *c[1];
  const int small = 16 * 1024;
  // A small receive buffer makes the flood back up towards the server soon, instead of being
  // soaked up by the reader's own socket.
  setsockopt(reader.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // These two codes need a shared room: the flooder makes it and waits for code 100, whose first
  // byte tells the reader which room to enter.
  if (code == 2 || code == 147) {
    flooder.Send(client::MakeRoom("  hostile", 5, 2, 0, ""));
    auto made = flooder.NextOf(100, 10000);
    if (!made) return r;
    reader.Send(client::EnterRoom(made->U8(0), ""));
    if (!reader.NextOf(101, 10000)) return r;
  }
  Settle(c, 300);

  const std::string from = t.IdPrefix + std::to_string(hostile);
  const std::string to = t.IdPrefix + std::to_string(hostile + 1);
  const client::Bytes one = OneOf(code, from, to);
  client::Bytes burst;
  while (burst.size() < 64 * 1024) burst.insert(burst.end(), one.begin(), one.end());

  r.RssBeforeKb = t.Pid ? client::SampleProcess(t.Pid).RssKb : 0;
  r.PeakRssKb = r.RssBeforeKb;
  const uint64_t t0 = client::NowNs();
  const uint64_t end = t0 + uint64_t(seconds * 1e9);
  uint64_t lastSample = t0;
  size_t at = 0;
  bool readerOpen = true;
  for (uint64_t now = t0; now < end; now = client::NowNs()) {
    // MSG_NOSIGNAL turns a send on a closed connection into an error, where SIGPIPE would end the
    // tool.
    const ssize_t n = send(flooder.Fd(), burst.data() + at, burst.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      r.SentBytes += uint64_t(n);
      // A partial send resumes in mid-message. The burst holds whole messages only, so wrapping
      // from its end to 0 keeps the stream in step.
      at = (at + size_t(n)) % burst.size();
    }
    Take(flooder.Fd(), SIZE_MAX);  // what the flood brings back to its sender
    if (readerOpen) {
      // Paced against the total since the start, so a late pass catches up: after 0.5 s at 160,000
      // bytes/s 80,000 are due, and with 50,000 read up to 30,000 are taken now.
      const double due = double(now - t0) / 1e9 * readBytesPerS;
      if (due > double(r.ReaderBytes)) {
        const long got = Take(reader.Fd(), size_t(due - double(r.ReaderBytes)));
        if (got < 0) {
          // The reader is left alone from here on, but the flood runs its full time.
          readerOpen = false;
          r.ReaderEndedS = double(now - t0) / 1e9;
        } else {
          r.ReaderBytes += uint64_t(got);
        }
      }
    }
    // Samples the process at most every 50 ms; one more sample after the loop covers the tail.
    if (t.Pid && now - lastSample > 50000000) {
      r.PeakRssKb = std::max(r.PeakRssKb, client::SampleProcess(t.Pid).RssKb);
      lastSample = now;
    }
    if (n <= 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  r.Seconds = double(client::NowNs() - t0) / 1e9;
  r.Pair = pair.Between(t0, client::NowNs());
  if (t.Pid) r.PeakRssKb = std::max(r.PeakRssKb, client::SampleProcess(t.Pid).RssKb);
  r.Ok = true;
  // The next row logs the same ids in: they go now, and LoginClients waits for the server.
  c.clear();
  return r;
}

}  // namespace zul::load
