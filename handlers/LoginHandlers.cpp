// Login and logoff.
#include <exception>

#include "accounts/AccountStore.h"
#include "accounts/LoginCheck.h"
#include "common/Tick.h"
#include "handlers/Handlers.h"
#include "protocol/Codes.h"
#include "protocol/Requests.h"
#include "protocol/ServerMessageEncoder.h"
#include "server/ConnectedUserList.h"
#include "server/Departures.h"
#include "server/PasswordChecks.h"
#include "server/MessageLog.h"
#include "server/Presence.h"
#include "server/Rooms.h"
#include "server/ServerEvents.h"
#include "settings/Latin1.h"
#include "state/Outbox.h"
#include "state/ServerState.h"

namespace zul::handlers {

using namespace zul::protocol;
using namespace zul::state;
using server::Services;
using settings::ServerMode;

namespace {

std::string Stamp() { return server::MessageLog::Stamp().toStdString(); }

// The account's friend list text: lines of id ":" nickname.
void FillFriends(OnlineUser& user, const std::string& friendList) {
  user.Friends.clear();
  size_t start = 0;
  while (start <= friendList.size()) {
    size_t end = friendList.find("\r\n", start);
    if (end == std::string::npos) end = friendList.size();
    std::string line = friendList.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) {
      const size_t colon = line.find(':');
      const std::string id = colon == std::string::npos ? std::string() : line.substr(0, colon);
      user.Friends[id] = colon == std::string::npos ? line : line.substr(colon + 1);
    }
    start = end + 2;
  }
}

void Refuse(Services& s, Session& session, const std::string& id, uint8_t reason) {
  ReplyReason(session.Reply, MSG_LOGIN_FAILED, reason);
  s.Log.ViewLine("incorrect id" + id + ":" + session.Peer);
}

// Takes a record from the pool and fills it from the login and the account.
OnlineUser& TakeUserRecord(Services& s, Session& session, const LoginRequest& login,
                           const accounts::LoginInfo& account) {
  ServerState& st = s.State;
  OnlineUser& u = *st.FreeUsers.front();
  st.FreeUsers.pop_front();
  session.CurrentUser->User = &u;
  u.ResellerID.clear();
  u.Email = account.Email;
  u.Slot = session.CurrentUser;
  st.JoinReseller(u);
  u.ServicePlan = account.Plan == "monthly" ? 1 : 2;
  u.UserID = login.Id();
  u.Password = login.Password();
  u.DisplayName.clear();
  u.Balance = account.Coin;
  u.NickName = account.Nickname;
  u.VideoBase = 1;
  u.RoomNo = 0;
  u.SentBytes = 0;
  u.ReadBytes = 0;
  u.Connection = &session;
  u.ClientType = login.ClientType();
  if (s.Mode == ServerMode::Service)
    FillFriends(u, account.FriendList);
  else
    u.Friends.clear();
  u.RemoteAddress = session.Peer;
  u.LastBuffer = 0;
  ReleaseQueues(u);
  u.CheckTick = TickNow();
  u.LobbyMediaOff = 0;
  u.LocalAddress.clear();
  u.SameAddress = 0;
  return u;
}

}  // namespace

namespace {

// A connection holds one user, and an id is on line once.
bool AlreadyUsed(Services& s, Session& session, const std::string& id) {
  if (!session.User() && !s.State.FindOnline(id)) return false;
  s.Log.AddLog("Login Fail : Already Used :" + id);
  ReplyCode(session.Reply, MSG_ALREADY_USED);
  return true;
}

// The rest of a login once the password check is back (main thread).
void FinishLogin(Services& s, Session& session, const LoginRequest& login,
                 const accounts::LoginCheck& check) {
  ServerState& st = s.State;
  session.Reply.Clear();
  // Another connection may have logged the same id in while the check ran.
  if (AlreadyUsed(s, session, login.Id())) return;
  accounts::LoginInfo account;
  if (!s.Accounts.FinishLogin(check, account)) {
    Refuse(s, session, login.Id(), 1);
    return;
  }
  s.Log.ViewLine(Stamp() + " : successful login : " + login.Id());
  if (st.FreeUsers.empty()) {
    s.Log.ViewLine("User connection is not available");
    Refuse(s, session, login.Id(), 2);
    return;
  }

  OnlineUser& u = TakeUserRecord(s, session, login, account);
  st.AddOnlineUser(u.UserID, u.Slot);
  if (u.SlotID >= 1 && u.SlotID <= MaxUsers) st.UserSlots[u.SlotID] = &u;
  s.Connected.Add(settings::FromLatin1(u.UserID), u.Slot);
  s.Events.SetPanel(3, QString::number(st.OnlineUsers.size()));

  ReplyLoginOk(session.Reply, u.SlotID, u.ServicePlan, session.PriceCopy, u.DisplayName,
               u.NickName, u.Balance);
  session.LoggedIn = true;
  ++st.LobbyCount;

  if (s.Mode == ServerMode::Package || s.Mode == ServerMode::IdcPackage) {
    s.Presence.BuildUserListPacket();
    s.Presence.SendAllUsers(u);
    s.Presence.SendUserListPacket(u);
    s.Presence.BroadcastPresence(MSG_USER_LOGGED_IN, u);
  }
  s.Rooms.SendRoomList(u);
  s.Presence.BroadcastServerStatus();
}

}  // namespace

bool Login(Services& s, Session& session, const MessagePtr& m) {
  const LoginRequest login{*m};
  session.Reply.Clear();
  if (AlreadyUsed(s, session, login.Id())) return false;
  if (login.Version() != ClientVersion) {
    ReplyCode(session.Reply, MSG_BAD_VERSION);
    s.Log.ViewLine("incorrect version: " + session.Peer);
    return false;
  }
  auto check = std::make_shared<accounts::LoginCheck>();
  if (!s.Accounts.PrepareLogin(login.Id(), login.Password(), *check)) {
    Refuse(s, session, login.Id(), 1);
    return false;
  }
  // The password check runs on a worker; this connection waits for it, the others do not.
  session.Suspend();
  s.Passwords.Run(check, [&s, &session, alive = session.Liveness(), m, check] {
    if (alive.expired() || !session.Open()) return;
    try {
      FinishLogin(s, session, LoginRequest{*m}, *check);
    } catch (const std::exception& e) {
      // As a failure inside any command: this connection ends, the others go on.
      s.Log.AddLog("Command " + std::to_string(m->Command) + " failed : " + e.what());
      session.Reply.Clear();
      session.StopRequested = true;
    }
    session.Resume();
  });
  return false;
}

bool Logoff(Services& s, Session& session, const MessagePtr&) {
  if (OnlineUser* u = session.User()) {
    s.Log.AddLog(Stamp() + " " + u->UserID + " logoffed : ");
    s.Departures.DeleteUser(session.CurrentUser);
    ClearBulkQueue(*u);
  }
  session.StopRequested = true;
  return false;
}

}  // namespace zul::handlers
