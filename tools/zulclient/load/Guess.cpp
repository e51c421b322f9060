/*
 * Sends a run of wrong logins down many connections, then follows all of them from one thread
 * through AwaitReplies. The three callbacks share the `state` and `answers` arrays, indexed like
 * the connections, and a connection leaves the wait only when its state becomes Done.
 */
#include "load/Guess.h"

#include <memory>
#include <vector>

#include "load/AwaitReplies.h"
#include "zulclient/ClientMessages.h"
#include "zulclient/ProcStats.h"
#include "zulclient/Stamp.h"

namespace zul::load {

GuessRound RunGuessers(const Target& t, int connections, int tries, const ChatPair& pair,
                       int timeoutMs) {
  GuessRound r;
  r.Connections = connections;
  r.Tries = tries;
  enum class State { Waiting, Done };
  std::vector<std::unique_ptr<client::Connection>> c(static_cast<size_t>(connections));
  std::vector<State> state(c.size(), State::Waiting);
  std::vector<int> answers(c.size(), 0);

  // One buffer holds all the tries, so each connection sends its logins in a single call; the
  // passwords run from wrong0 up to wrong9 for 10 tries.
  client::Bytes run;
  for (int k = 0; k < tries; ++k) {
    const client::Bytes one = client::Login(t.IdPrefix + "2", "wrong" + std::to_string(k));
    run.insert(run.end(), one.begin(), one.end());
  }
  const double cpu0 = t.Pid ? client::SampleProcess(t.Pid).CpuSeconds : 0;
  const uint64_t t0 = client::NowNs();
  for (size_t i = 0; i < c.size(); ++i) {
    c[i] = std::make_unique<client::Connection>();
    if (!c[i]->Connect("127.0.0.1", t.Port) || !c[i]->Send(run)) state[i] = State::Done;
  }

  // Reached on a close or on the last answer. With 10 tries, 0 answers count as refused, 4 as
  // ended by the server, and 10 as neither.
  auto finish = [&](size_t i) {
    state[i] = State::Done;
    if (answers[i] == 0) ++r.Refused;
    else if (answers[i] < tries) ++r.EndedByServer;
  };
  AwaitReplies(
      c, [&](size_t i) { return state[i] == State::Waiting; },
      [&](size_t i, uint64_t now) {
        // Measured from the common start, not per connection. The cast comes first because 60000 *
        // 1000000 does not fit an int.
        if (now - t0 <= uint64_t(timeoutMs) * 1000000) return false;
        state[i] = State::Done;
        ++r.TimedOut;
        return true;
      },
      [&](size_t i, const std::optional<client::Frame>& f) {
        if (!f) return finish(i);
        if (f->Code != 107) return;
        ++r.Answers;
        if (++answers[i] == tries) finish(i);
      });
  const uint64_t end = client::NowNs();
  if (t.Pid) r.ServerCpuS = client::SampleProcess(t.Pid).CpuSeconds - cpu0;
  r.WindowMs = double(end - t0) / 1e6;
  r.Pair = pair.Between(t0, end);
  return r;
}

}  // namespace zul::load
