/*
 * Answers HTTP requests for metrics and health from the live state of the ServerCore it refers to,
 * which must outlive it. Start opens the listener, and the HttpEndpoint calls back into Answer
 * with the path. Answer asks the core afresh each time, so no figures are cached here.
 */
#include "app/MetricsEndpoint.h"

#include <QHostAddress>

#include "app/ServerCore.h"
#include "server/Metrics.h"
#include "state/Room.h"

namespace zul::app {

MetricsEndpoint::MetricsEndpoint(ServerCore& core) : core_(core) {}

MetricsEndpoint::~MetricsEndpoint() = default;

bool MetricsEndpoint::Start() {
  const settings::ServerSettings::ListenAt& at = core_.MetricsListen();
  // Port 0 means that no endpoint is wanted, which counts as success and leaves http_ empty.
  if (at.Port == 0) return true;
  const QString where = at.Address.contains(u':')
                            ? QStringLiteral("[%1]:%2").arg(at.Address).arg(at.Port)
                            : QStringLiteral("%1:%2").arg(at.Address).arg(at.Port);
  const QHostAddress address(at.Address);
  auto http = std::make_unique<net::HttpEndpoint>([this](const QByteArray& path) { return Answer(path); });
  // QHostAddress takes numeric addresses and looks up no names, so localhost ends here as a null
  // address. http_ is set after Listen has succeeded, which is why Port() gives 0 after a failure.
  if (address.isNull() || !http->Listen(address, static_cast<quint16>(at.Port))) {
    core_.MessageLog().AddLog(QStringLiteral("Cannot serve metrics on %1 : %2")
                                  .arg(where, address.isNull() ? QStringLiteral("not an IP address")
                                                               : http->ErrorString()));
    return false;
  }
  http_ = std::move(http);
  core_.MessageLog().AddLog(QStringLiteral("Metrics on http://%1/metrics, health on /health").arg(where));
  return true;
}

server::MetricsGauges MetricsEndpoint::Gauges() const {
  server::MetricsGauges g;
  const net::Listener::Figures f = core_.Listener().CountConnections();
  g.BeforeLogin = f.BeforeLogin;
  g.LoggedIn = f.LoggedIn;
  g.Suspended = f.Suspended;
  g.QueuedBytes = f.Backlog;
  const state::ServerState& st = core_.State();
  g.UsersOnline = static_cast<int>(st.OnlineUsers.size());
  // A Kind past the end of the array is counted in the last slot: with 4 slots, Kind 9 goes to
  // index 3.
  for (const state::Room* room : st.ActiveRooms)
    ++g.RoomsByKind[std::min<size_t>(room->Kind, g.RoomsByKind.size() - 1)];
  g.Listening = core_.Active();
  g.StoreOpen = core_.StoreOpen();
  g.Version = ZUL_VERSION;
  g.Mode = settings::ServerSettings::TypeName(core_.Mode()).toStdString();
  return g;
}

net::HttpEndpoint::Response MetricsEndpoint::Answer(const QByteArray& path) const {
  if (path == "/metrics") {
    const std::string text = server::MetricsText(server::Metrics(), Gauges());
    return {200, server::MetricsContentType, QByteArray(text.data(), static_cast<qsizetype>(text.size()))};
  }
  if (path == "/health") {
    // Listening is tested before the store, so when both are down the answer is "not listening".
    if (!core_.Active()) return {503, "text/plain; charset=utf-8", "not listening\n"};
    if (!core_.StoreOpen()) return {503, "text/plain; charset=utf-8", "account store not open\n"};
    return {200, "text/plain; charset=utf-8", "ok\n"};
  }
  return {404, "text/plain; charset=utf-8", "not found\n"};
}

}  // namespace zul::app
