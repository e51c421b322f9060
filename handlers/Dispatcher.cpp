#include "handlers/Dispatcher.h"

#include "common/Tick.h"
#include "handlers/CommandTable.h"
#include "protocol/Codes.h"
#include "server/Departures.h"
#include "server/LoginThrottle.h"
#include "server/MessageLog.h"
#include "server/Metrics.h"
#include "server/ServerEvents.h"
#include "server/TrafficHistory.h"
#include "state/OnlineUser.h"

namespace zul::handlers {

using namespace zul::protocol;
using state::OnlineUser;
using state::Session;

namespace {

// A connection's idle turn answers with a keep-alive at most this often before login, and
// checks a logged-in user's balance once the user has been quiet for this long.
constexpr uint32_t IdleMs = 5000;

// What the decoder asks of the session it decodes for.
class SessionContext final : public DecodeContext {
 public:
  SessionContext(Session& session, server::MessageLog& log) : session_(session), log_(log) {}
  bool LoggedIn() const override { return session_.LoggedIn; }
  bool InRoom() const override {
    const OnlineUser* u = session_.User();
    return u && u->HasRoomNumber();
  }
  std::string UserID() const override {
    const OnlineUser* u = session_.User();
    return u ? u->UserID : std::string();
  }
  std::string PeerAddress() const override { return session_.Peer; }
  void AddReadBytes(int32_t n) override {
    if (OnlineUser* u = session_.User()) u->ReadBytes += n;
  }
  void LogLine(const std::string& text) override { log_.AddLog(text); }

 private:
  Session& session_;
  server::MessageLog& log_;
};

// The keep-alive replaces whatever the command left in the reply, as the one answer.
state::IdleAnswer KeepAlive(Session& session) {
  session.Reply.Clear();
  return state::IdleAnswer::KeepAlive;
}

}  // namespace

bool Dispatcher::Decode(ReceiveRing& ring, Session& session, DecodeOutput& out) {
  SessionContext context(session, s_.Log);
  const bool ok = DecodeClientMessage(ring, context, out);
  // A page frame is acknowledged before it is acted on.
  if (out.AckPage) session.Reply.Byte(MSG_PAGE_ACK);
  return ok;
}

state::AfterCommand Dispatcher::Execute(Session& session, const MessagePtr& message) {
  return handlers::Execute(s_, session, message);
}

state::IdleAnswer Dispatcher::IdleTurn(Session& session, uint32_t now) {
  const OnlineUser* u = session.User();
  if (!u) {
    if (TickDiff(now, session.KeepAliveTick) <= IdleMs) return state::IdleAnswer::InReply;
    session.KeepAliveTick = now;
    return KeepAlive(session);
  }
  if (TickDiff(now, u->CheckTick) <= IdleMs) return KeepAlive(session);
  BalanceCheck(s_, session, now);
  return state::IdleAnswer::InReply;
}

bool Dispatcher::EncodeQueued(Session& session, const Message& message, SendBuffer& out,
                              QueuedTail* tail) {
  OnlineUser* u = session.User();
  if (!u) return false;
  protocol::EncodeQueued(message, Recipient{u->HasRoomNumber(), u->LobbyMediaOff != 0}, out, tail);
  // A page frame counts its block as sent and starts the traffic second again.
  if (IsPageFrame(message.Command)) {
    u->SentBytes += message.LongValue;
    return true;
  }
  if (message.Command == MSG_USER_DIRECTORY)
    s_.Log.AddLog("dbsize : " + std::to_string(DirectoryLength(message)));
  return false;
}

void Dispatcher::AddTraffic(int64_t readBytes, int64_t sentBytes) {
  state::ServerState& st = s_.State;
  st.TotalRead += readBytes;
  st.TotalSent += sentBytes;
  st.TotalBytes = st.TotalRead + st.TotalSent;
  server::Metrics().BytesIn += static_cast<uint64_t>(readBytes);
  server::Metrics().BytesOut += static_cast<uint64_t>(sentBytes);
  const uint32_t now = TickNow();
  // Every connection reports once a second; the view repaints once a second in all.
  if (TickDiff(now, lastRepaint_) >= ConnectionViewRepaintMs) {
    lastRepaint_ = now;
    emit s_.Events.connectionsChanged();
  }
  traffic_.SampleTraffic(now, st);
}

void Dispatcher::Ended(Session& session) {
  s_.Throttle.Ended(session);
  s_.Departures.EndSession(session);
}

void Dispatcher::Overflowed(Session& session) {
  server::Metrics().Refused(server::Limit::QueuedBytesPerConnection);
  const OnlineUser* u = session.User();
  s_.Log.AddLog("Send queue overflow : " + (u ? u->UserID : std::string()));
}

void Dispatcher::Log(const std::string& text) { s_.Log.AddLog(text); }

}  // namespace zul::handlers
