#pragma once
// What every connection's bytes mean: the commands decoded and executed, the page frames
// acknowledged, the idle turn's keep-alive or balance check, the queued messages encoded
// for their user, the traffic figures and the end of a session. The application builds one
// and hands it to the listener; it is on every message's path, the application is not.
#include <cstdint>
#include <string>

#include "server/Services.h"
#include "state/ConnectionHost.h"

namespace zul::server {
class TrafficHistory;
}

namespace zul::handlers {

class Dispatcher : public state::ConnectionHost {
 public:
  Dispatcher(server::Services& services, server::TrafficHistory& traffic)
      : s_(services), traffic_(traffic) {}

  bool Decode(protocol::ReceiveRing& ring, state::Session& session,
              protocol::DecodeOutput& out) override;
  state::AfterCommand Execute(state::Session& session, const protocol::MessagePtr& message) override;
  state::IdleAnswer IdleTurn(state::Session& session, uint32_t now) override;
  bool EncodeQueued(state::Session& session, const protocol::Message& message,
                    protocol::SendBuffer& out, protocol::QueuedTail* tail) override;
  void AddTraffic(int64_t readBytes, int64_t sentBytes) override;
  void Ended(state::Session& session) override;
  void Overflowed(state::Session& session) override;
  void Log(const std::string& text) override;

  // How often the connection view repaints for the traffic figures.
  static constexpr uint32_t ConnectionViewRepaintMs = 1000;

 private:
  server::Services& s_;
  server::TrafficHistory& traffic_;
  uint32_t lastRepaint_ = 0;
};

}  // namespace zul::handlers
