#pragma once
// [Admin] MetricsListen: GET /metrics (the Prometheus text format) and GET /health (200
// while the server listens with its store open, 503 otherwise), served in the main loop.
#include <QByteArray>
#include <memory>

#include "net/HttpEndpoint.h"
#include "server/MetricsText.h"

namespace zul::app {

class ServerCore;

class MetricsEndpoint {
 public:
  explicit MetricsEndpoint(ServerCore& core);
  ~MetricsEndpoint();

  // Serves when the setting names an address; a failure to listen is logged and leaves the
  // server running without it. False only then.
  bool Start();
  // 0 when not serving.
  quint16 Port() const { return http_ ? http_->Port() : 0; }

  server::MetricsGauges Gauges() const;
  net::HttpEndpoint::Response Answer(const QByteArray& path) const;

 private:
  ServerCore& core_;
  std::unique_ptr<net::HttpEndpoint> http_;
};

}  // namespace zul::app
