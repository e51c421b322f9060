/*
 * Measures a burst of logins and, over the same stretch of time, the chat delay of two members
 * already in a room. ChatPair records its round trips on its own thread under a mutex;
 * RunStormRound opens all sockets, sends the logins, sorts the replies and then asks the pair for
 * the trips that overlap its window. Both sides take their times from NowNs, which makes them
 * comparable. The pair has to be started before a round for its figures to mean anything.
 */
#include "load/Storm.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "load/AwaitReplies.h"
#include "load/Scenarios.h"
#include "zulclient/ProcStats.h"
#include "zulclient/Stamp.h"

namespace zul::load {

// MakeRooms gives both clients or none, which is what Ok tells apart.
ChatPair::ChatPair(const Target& t) : c_(MakeRooms(t, 1, 2)) {}

ChatPair::~ChatPair() { Stop(); }

void ChatPair::Start() {
  // Set before the thread exists, so a Between called right after Start waits for a trip and does
  // not return empty.
  running_ = true;
  thread_ = std::thread([this] { Loop(); });
}

// The trip in flight is finished first, which can take up to the timeout for each of its two
// directions.
void ChatPair::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void ChatPair::Loop() {
  // As long as a storm may take to be answered, so a stall is measured, not given up.
  constexpr int kTimeoutMs = 30000;
  for (uint32_t seq = 0; !stop_; ++seq) {
    const uint64_t start = client::NowNs();
    const auto ns = ChatRoundTrip(*c_[0], *c_[1], seq, kTimeoutMs);
    // A lost trip ends when it was given up, so it still covers the time it was stuck.
    const Trip trip{start, ns ? start + *ns : client::NowNs(), !ns};
    std::lock_guard<std::mutex> lock(mu_);
    trips_.push_back(trip);
    recorded_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Wakes a Between whose `toNs` no further trip will reach; it would otherwise wait forever.
  running_ = false;
  recorded_.notify_all();
}

ChatPair::Window ChatPair::Between(uint64_t fromNs, uint64_t toNs) const {
  Window w;
  std::unique_lock<std::mutex> lock(mu_);
  // Trips are recorded in order, so once the last one ends at or after `toNs`, those before it are
  // in as well.
  recorded_.wait(lock, [&] { return !running_ || (!trips_.empty() && trips_.back().EndNs >= toNs); });
  for (const Trip& t : trips_) {
    // Overlap is enough: for a window of 100 to 200, a trip from 90 to 110 counts and one from 80
    // to 99 does not.
    if (t.EndNs < fromNs || t.StartNs > toNs) continue;
    if (t.Lost) ++w.Lost;
    else w.RttUs.push_back(uint32_t(std::min<uint64_t>((t.EndNs - t.StartNs) / 1000, UINT32_MAX)));
  }
  return w;
}

namespace {

std::string Refusal(const client::Frame& f) {
  switch (f.Code) {
    case 107:
      if (f.U8(0) == 1) return "107 reason 1 (wrong id or password)";
      if (f.U8(0) == 2) return "107 reason 2 (no free user record)";
      return "107 reason " + std::to_string(f.U8(0));
    case 108: return "108 (already on line)";
    case 149: return "149 (version refused)";
  }
  return "code " + std::to_string(f.Code);
}

double Ms(uint64_t fromNs, uint64_t toNs) { return double(toNs - fromNs) / 1e6; }

}  // namespace

StormRound RunStormRound(const Target& t, int first, int clients, const ChatPair& pair,
                         int timeoutMs) {
  StormRound r;
  r.Count = clients;
  enum class State { Waiting, In, Failed, TimedOut };
  std::vector<std::unique_ptr<client::Connection>> c(static_cast<size_t>(clients));
  std::vector<State> state(size_t(clients), State::Waiting);
  std::vector<uint64_t> sentNs(size_t(clients), 0);
  auto fail = [&](size_t i, const std::string& why) {
    state[i] = State::Failed;
    ++r.Failures[why];
  };

  const double cpu0 = t.Pid ? client::SampleProcess(t.Pid).CpuSeconds : 0;
  const uint64_t t0 = client::NowNs();
  // All sockets are opened before the first Login goes out, so connecting does not spread out the
  // burst.
  for (size_t i = 0; i < c.size(); ++i) {
    c[i] = std::make_unique<client::Connection>();
    if (!c[i]->Connect("127.0.0.1", t.Port)) fail(i, "connect failed");
  }
  r.SocketsMs = Ms(t0, client::NowNs());
  for (size_t i = 0; i < c.size(); ++i) {
    if (state[i] != State::Waiting) continue;
    if (!c[i]->Send(client::Login(t.IdPrefix + std::to_string(first + int(i)), t.Password)))
      fail(i, "Login not sent");
    sentNs[i] = client::NowNs();
  }

  // A connection closed without a reply does not move `lastReply`; if no reply comes and nothing
  // times out, the window is empty.
  uint64_t lastReply = t0, lastIn = 0;
  AwaitReplies(
      c, [&](size_t i) { return state[i] == State::Waiting; },
      [&](size_t i, uint64_t now) {
        // Each client's time runs from its own Login, not from the start of the round.
        if (now - sentNs[i] <= uint64_t(timeoutMs) * 1000000) return false;
        state[i] = State::TimedOut;
        return true;
      },
      [&](size_t i, const std::optional<client::Frame>& f) {
        if (!f) return fail(i, "closed before a reply");
        if (f->Code == 0) state[i] = State::In;
        else if (f->Code == 107 || f->Code == 108 || f->Code == 149) fail(i, Refusal(*f));
        else return;  // a notice before the reply
        lastReply = client::NowNs();
        if (state[i] == State::In) lastIn = lastReply;
      });
  const double cpu1 = t.Pid ? client::SampleProcess(t.Pid).CpuSeconds : 0;
  const uint64_t end = client::NowNs();

  for (State s : state) {
    r.LoggedIn += s == State::In;
    r.Failed += s == State::Failed;
    r.TimedOut += s == State::TimedOut;
  }
  // Zero means nobody got in, and LoggedInMs keeps its -1.
  if (lastIn) r.LoggedInMs = Ms(t0, lastIn);
  // A login that timed out keeps the storm going until it was given up.
  const uint64_t windowEnd = r.TimedOut ? end : lastReply;
  r.WindowMs = Ms(t0, windowEnd);
  r.Pair = pair.Between(t0, windowEnd);
  if (t.Pid) r.ServerCpuS = cpu1 - cpu0;

  // The next round logs in the same ids: wait until the server has let these go.
  for (size_t i = 0; i < c.size(); ++i)
    if (state[i] == State::In) c[i]->Send(client::Logoff());
  // A separate pass, so that every Logoff is out before the first wait of up to 5 seconds.
  for (size_t i = 0; i < c.size(); ++i)
    if (state[i] == State::In) c[i]->WaitClosed(5000);
  c.clear();
  return r;
}

}  // namespace zul::load
