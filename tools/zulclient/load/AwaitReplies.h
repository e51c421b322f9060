#pragma once
// Reads what many connections are sent back at once, without a thread per connection: the
// storm and the guessers wait on every connection still waiting with one poll.
#include <poll.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "zulclient/ClientConnection.h"
#include "zulclient/Stamp.h"

namespace zul::load {

// Until no connection is waiting. `waiting(i)`: connection i still expects frames;
// `expired(i, now)`: it waited too long (the callback marks it no longer waiting);
// `frame(i, f)`: one frame arrived, or nullopt once the connection has closed (the callback
// must then stop it waiting).
template <typename Waiting, typename Expired, typename OnFrame>
void AwaitReplies(std::vector<std::unique_ptr<client::Connection>>& c, Waiting waiting,
                  Expired expired, OnFrame frame) {
  std::vector<pollfd> fds;
  std::vector<size_t> who;
  for (;;) {
    fds.clear();
    who.clear();
    const uint64_t now = client::NowNs();
    for (size_t i = 0; i < c.size(); ++i) {
      if (!waiting(i) || expired(i, now)) continue;
      fds.push_back({c[i]->Fd(), POLLIN, 0});
      who.push_back(i);
    }
    if (fds.empty()) return;
    if (poll(fds.data(), fds.size(), 10) <= 0) continue;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      const size_t i = who[k];
      while (waiting(i)) {
        const auto f = c[i]->Next(0);
        if (!f) {
          if (c[i]->Closed()) frame(i, std::nullopt);
          break;
        }
        frame(i, f);
      }
    }
  }
}

}  // namespace zul::load
