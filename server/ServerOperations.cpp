/*
 * Answers the operator's questions and carries out the operator's commands on the running server.
 * Status, rooms and users are copied out of the server state at the moment of the call, so a
 * caller holds a snapshot and must ask again for newer figures. Ending a connection goes to the
 * user's own connection object; a system message goes first to the users here and then, if asked,
 * to the cluster. What this class cannot know itself comes through hooks given at construction,
 * and an empty hook is skipped.
 */
#include "server/ServerOperations.h"

#include "server/ClusterEvents.h"
#include "server/MessageLog.h"
#include "server/OperatorInput.h"
#include "server/Presence.h"
#include "server/Services.h"
#include "server/TrafficHistory.h"
#include "state/Session.h"

namespace zul::server {

using state::OnlineUser;

ServerOperations::ServerOperations(Services& services, TrafficHistory& traffic, StoreOperations& stores,
                                   Hooks hooks)
    : services_(services), traffic_(traffic), stores_(stores), hooks_(std::move(hooks)) {}

ServerStatus ServerOperations::Status() const {
  const state::ServerState& st = services_.State;
  ServerStatus s;
  s.Mode = services_.Mode;
  s.UptimeSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  s.RoomsInUse = static_cast<int>(st.ActiveRooms.size());
  s.RoomCount = st.RoomCount();
  st.ForEachOnline([&](const OnlineUser&) { ++s.UsersOnline; });
  s.UserCount = st.UserCount();
  s.BytesRead = st.TotalRead;
  s.BytesSent = st.TotalSent;
  // Called last: the hook fills what is still at its default here, such as Listening, Address and
  // Connections, and finds the figures above already set.
  if (hooks_.Status) hooks_.Status(s);
  return s;
}

std::vector<RoomRow> ServerOperations::Rooms() const {
  std::vector<RoomRow> rows;
  const state::ServerState& st = services_.State;
  // Room numbers start at 1, so the last one is RoomCount() itself.
  for (int n = 1; n <= st.RoomCount(); ++n) {
    const state::Room* room = st.RoomAt(n);
    if (!room || !room->InUse) continue;
    RoomRow r;
    r.Number = room->RoomNo;
    r.Kind = room->Kind;
    // A reference whose connection has let go follows to null and adds 0, so a member who has just
    // left is not counted.
    for (const state::UserRef& m : room->Members) r.Members += state::Follow(m) != nullptr;
    r.Capacity = room->Capacity;
    r.Locked = !room->Password.empty();
    r.HostPays = room->HostPays != 0;
    r.Host = room->HostID;
    // The first two bytes of a title are the client's own marks, never shown.
    r.Title = room->Title.size() > 2 ? room->Title.substr(2) : std::string();
    r.Created = room->Created;
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<UserRow> ServerOperations::Users() const {
  std::vector<UserRow> rows;
  services_.State.ForEachOnline([&](const OnlineUser& u) {
    UserRow r;
    r.Id = u.UserID;
    r.RoomNo = u.RoomNo;
    // As the connection view shows them.
    r.KbpsToClient = int64_t(u.SentLastSecond) * 8 / 5000;
    // Widened to 64 bits before the multiplication, so a large count cannot overflow. The division
    // drops the remainder: 50000 bytes give 80, 600 bytes give 0.
    r.KbpsFromClient = int64_t(u.ReadLastSecond) * 8 / 5000;
    r.Address = u.RemoteAddress;
    r.Since = u.LoginTime;
    r.Balance = u.Balance;
    rows.push_back(std::move(r));
  });
  return rows;
}

bool ServerOperations::Kick(const std::string& id) {
  const state::UserRef* ref = services_.State.LookupOnline(id);
  OnlineUser* user = ref ? state::Follow(*ref) : nullptr;
  // An id can still be listed after its connection has let go; that counts as nobody on line, and
  // nothing is logged.
  if (!user || !user->Connection || !user->Connection->Open()) return false;
  // Logged before End(), while the user record is certainly still attached. It shows the id as the
  // record spells it, not as the operator typed it.
  services_.Log.AddLog(MessageLog::Stamp() + QStringLiteral(" : ended by the operator : ") +
                       QString::fromLatin1(user->UserID.c_str()));
  user->Connection->End();
  return true;
}

QString ServerOperations::SendSystemMessage(const QString& memo, Reach reach) {
  if (QString refusal = SystemMessageRefusal(memo); !refusal.isEmpty()) return refusal;
  return SendSystemBytes(SystemMessageBytes(memo), reach);
}

QString ServerOperations::SendSystemBytes(const std::string& text, Reach reach) {
  if (reach == Reach::EveryInstance && !Clustered())
    return QStringLiteral("A system message goes to every instance only in cluster mode");
  // The users here come first: a text refused at this point is logged and returns before the
  // cluster call, so it never reaches the other instances.
  if (!services_.Presence.SendSystemMessage(text)) {
    const QString line = QStringLiteral("System message refused: it holds control characters");
    services_.Log.AddLog(line);
    return line;
  }
  if (reach == Reach::EveryInstance) services_.Cluster.SystemMessage(text);
  return {};
}

bool ServerOperations::Clustered() const { return services_.Cluster.Active(); }

const QStringList& ServerOperations::LogLines() const { return services_.Log.Lines(); }
MessageLog& ServerOperations::Log() { return services_.Log; }
const std::vector<TrafficSample>& ServerOperations::TrafficSamples() const { return traffic_.TrafficSamples(); }
const std::array<Money, 4>& ServerOperations::Prices() const { return services_.State.Prices; }
settings::ServerMode ServerOperations::Mode() const { return services_.Mode; }

void ServerOperations::Reload() {
  if (hooks_.Reload) hooks_.Reload();
}

void ServerOperations::Stop() {
  if (hooks_.Stop) hooks_.Stop();
}

}  // namespace zul::server
