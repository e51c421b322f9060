/*
 * Measures one target in three ways: chat round trips, media fan-out within rooms, and the cost of
 * idle clients. Each run logs in its own clients first and returns a result with Ok still false
 * when that fails. The fan-out sends from one thread while a Receiver reads on others, and the
 * stamp inside each message ties the two sides together. Process samples taken before and after a
 * run give its CPU figures.
 */
#include "load/Scenarios.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "load/Receiver.h"
#include "zulclient/ProcStats.h"
#include "zulclient/Stamp.h"

namespace zul::load {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Percentile only partly orders the vector, so the maximum has to be searched for. Microseconds
// become milliseconds: 2500 gives 2.5.
void Fill(Result& r, std::vector<uint32_t>& delaysUs) {
  r.P50Ms = Percentile(delaysUs, 50) / 1000.0;
  r.P99Ms = Percentile(delaysUs, 99) / 1000.0;
  r.MaxMs = delaysUs.empty() ? 0 : *std::max_element(delaysUs.begin(), delaysUs.end()) / 1000.0;
}

double Cpu(const Target& t) { return t.Pid ? client::SampleProcess(t.Pid).CpuSeconds : 0; }

// The peak resident memory of a process while it lives.
class RssWatch {
 public:
  // Pid 0 starts no thread and the peak stays 0. The thread starts in the body, once every member
  // it uses has been initialised.
  explicit RssWatch(pid_t pid) : pid_(pid) {
    if (pid_) thread_ = std::thread([this] {
        while (!stop_) {
          const uint64_t kb = client::SampleProcess(pid_).RssKb;
          if (kb > peak_) peak_ = kb;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
  }
  // May wait out the rest of a 100 ms sleep. The destructor's second call finds nothing left to
  // join.
  uint64_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }
  ~RssWatch() { Stop(); }

 private:
  pid_t pid_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peak_{0};
  std::thread thread_;
};

}  // namespace

std::optional<uint64_t> ChatRoundTrip(client::Connection& a, client::Connection& b, uint32_t seq,
                                      int timeoutMs) {
  // Waits at `who` for the chat line that `sender` stamped with `seq`, skipping the echoes.
  auto await = [seq](client::Connection& who, int sender, Clock::time_point end) {
    for (;;) {
      // Worked out afresh for each frame, so a run of echoes cannot stretch the wait past `end`.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      auto f = who.NextOf(2, int(left.count()));
      if (!f) return false;
      auto st = client::ReadStamp(f->Text(0));
      // Comparing `seq` too keeps a late line from an earlier trip from ending this one.
      if (st && st->Sender == sender && st->Seq == seq) return true;
    }
  };
  const client::Stamp st{0, 0, seq, client::NowNs()};
  a.Send(client::Chat(client::StampedText(st, 64)));
  if (!await(b, 0, Clock::now() + std::chrono::milliseconds(timeoutMs))) return std::nullopt;
  // The answer carries a's original send time, not b's.
  const client::Stamp back{1, 0, seq, st.SentNs};
  b.Send(client::Chat(client::StampedText(back, 64)));
  if (!await(a, 1, Clock::now() + std::chrono::milliseconds(timeoutMs))) return std::nullopt;
  return client::NowNs() - st.SentNs;
}

Result RoundTrips(const Target& t, int count) {
  Result r;
  Clients c = MakeRooms(t, 1, 2);
  if (c.empty()) return r;
  std::vector<uint32_t> rtt;
  const double cpu0 = Cpu(t);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto ns = ChatRoundTrip(*c[0], *c[1], uint32_t(i), 5000);
    // A lost trip ends the run, and the trips not made count as lost: 3 good ones out of 10 give
    // Expected 20 and Delivered 6.
    if (!ns) break;
    rtt.push_back(uint32_t(*ns / 1000));
  }
  r.Seconds = Since(start);
  r.CpuSeconds = Cpu(t) - cpu0;
  r.Expected = uint64_t(count) * 2;  // each way, to the other member
  r.Delivered = rtt.size() * 2;
  r.DeliveredBytes = r.Delivered * (2 + 64);
  Fill(r, rtt);
  r.Ok = true;
  return r;
}

Result RunFanOut(const Target& t, const FanOut& f) {
  Result r;
  Clients c = MakeRooms(t, f.Rooms, f.Members);
  if (c.empty()) return r;
  const size_t n = c.size();
  std::vector<bool> readers(n, true);
  if (f.DeafMember >= 0 && size_t(f.DeafMember) < n) readers[size_t(f.DeafMember)] = false;
  std::vector<size_t> senders;
  // A deaf member is left out as a sender too.
  for (size_t i = 0; i < n; ++i)
    if (readers[i] && (!f.OnlyFirstSends || i == 0)) senders.push_back(i);
  std::vector<uint64_t> sent(n, 0);

  Receiver rx(c, readers);
  RssWatch rss(t.Pid);
  rx.Start();
  const double cpu0 = Cpu(t);
  const auto start = Clock::now();
  const auto stopAt = start + std::chrono::duration<double>(f.Seconds);
  std::thread tx([&] {
    const auto period = std::chrono::duration<double>(f.Rate > 0 ? 1.0 / f.Rate : 0);
    std::vector<Clock::time_point> due(senders.size());
    // Four senders at rate 50 have a period of 20 ms, so their first sends fall at 0, 5, 10 and 15
    // ms.
    for (size_t k = 0; k < senders.size(); ++k)  // spread the senders over one period
      due[k] = start + std::chrono::duration_cast<Clock::duration>(period * (double(k) / double(senders.size())));
    for (;;) {
      // The sender due earliest goes next. At rate 0 the due times never move from the start, so
      // the first sender is picked each time.
      size_t k = size_t(std::min_element(due.begin(), due.end()) - due.begin());
      if (due[k] >= stopAt || Clock::now() >= stopAt) break;
      std::this_thread::sleep_until(due[k]);
      const size_t s = senders[k];
      client::Stamp st{uint16_t(s), 1, uint32_t(sent[s]), client::NowNs()};
      if (!c[s]->Send(client::Media(uint8_t(f.Code), client::StampedPayload(st, size_t(f.Size))), 30000)) break;
      ++sent[s];
      // Counted from the due time, not from now: after a late send the next ones follow faster
      // until the schedule is caught up.
      due[k] += std::chrono::duration_cast<Clock::duration>(period);
    }
  });
  tx.join();
  // Clients are numbered room by room: with 4 members, sender 5 is in room 1, which holds clients
  // 4 to 7. Neither the sender nor a deaf member is expected to receive.
  for (size_t s : senders) {
    const size_t room = s / size_t(f.Members);
    for (size_t m = room * size_t(f.Members); m < (room + 1) * size_t(f.Members); ++m)
      if (m != s && readers[m]) r.Expected += sent[s];
  }
  // Until everything sent has come, or nothing more comes for three seconds.
  uint64_t seen = rx.Delivered;
  auto lastProgress = Clock::now();
  // Stays put while nothing arrives, so the three seconds waited out after a loss do not count in
  // Seconds.
  auto lastDelivery = Clock::now();
  while (rx.Delivered < r.Expected && Since(lastProgress) < 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (rx.Delivered != seen) {
      seen = rx.Delivered;
      lastProgress = lastDelivery = Clock::now();
    }
  }
  r.Seconds = std::chrono::duration<double>(lastDelivery - start).count();
  r.CpuSeconds = Cpu(t) - cpu0;
  // Must come before Fill: DelaysUs is empty until Stop has merged the shards.
  rx.Stop();
  r.PeakRssKb = rss.Stop();
  r.Delivered = rx.Delivered;
  r.DeliveredBytes = rx.DeliveredBytes;
  r.Corrupt = rx.Corrupt;
  r.OutOfOrder = rx.OutOfOrder;
  if (rx.FirstLeaveNs) {
    // Moves the start onto the clock of NowNs, which FirstLeaveNs uses, by taking the time elapsed
    // since then off the present.
    const auto startNs = client::NowNs() - uint64_t(Since(start) * 1e9);
    r.LeaveAfterS = double(uint64_t(rx.FirstLeaveNs.load()) - startNs) / 1e9;
  }
  Fill(r, rx.DelaysUs);
  r.Ok = true;
  return r;
}

IdleResult RunIdle(const Target& t, int clients, double seconds) {
  IdleResult r;
  Clients c = LoginClients(t, clients);
  if (c.empty()) return r;
  // Drains what follows the logins, so that it does not count as idle traffic.
  Settle(c, 1000);
  Receiver rx(c, {});
  rx.Start();
  const auto s0 = client::SampleProcess(t.Pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto s1 = client::SampleProcess(t.Pid);
  rx.Stop();
  // 0.3 CPU seconds over a 10 second run give 3 percent.
  r.CpuPercent = (s1.CpuSeconds - s0.CpuSeconds) / seconds * 100;
  r.WakeupsPerS = double(s1.ContextSwitches - s0.ContextSwitches) / seconds;
  r.BytesPerClientPerS = double(rx.AllBytes) / clients / seconds;
  r.RssKb = s1.RssKb;
  r.Threads = s1.Threads;
  r.Ok = s0.Ok && s1.Ok;
  return r;
}

}  // namespace zul::load
