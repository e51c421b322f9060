// Login and logoff.
#include <exception>

#include "accounts/AccountStore.h"
#include "accounts/ClusterTables.h"
#include "accounts/SqlAccountStore.h"
#include "accounts/LoginCheck.h"
#include "handlers/Handlers.h"
#include "handlers/LineTexts.h"
#include "handlers/StoreRequest.h"
#include "server/AccountStoreThread.h"
#include "protocol/Codes.h"
#include "protocol/Requests.h"
#include "protocol/ServerMessageEncoder.h"
#include "server/ClusterEvents.h"
#include "server/ConnectedUserList.h"
#include "server/Departures.h"
#include "server/Friends.h"
#include "server/LoginThrottle.h"
#include "server/PasswordChecks.h"
#include "server/MessageLog.h"
#include "server/Metrics.h"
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

void Refuse(Services& s, Session& session, const std::string& id, uint8_t reason) {
  ReplyReason(session.Reply, MSG_LOGIN_FAILED, reason);
  s.Log.ViewLine("incorrect id" + id + ":" + session.Peer);
}

// A wrong id or password: refused, and counted against the connection (which ends once it
// has used up its tries) and against its address.
void RefuseTry(Services& s, Session& session, const std::string& id) {
  Refuse(s, session, id, 1);
  if (s.Throttle.LoginFailed(session)) session.StopRequested = true;
}

// Takes a record from the pool and fills it from the login and the account.
OnlineUser& TakeUserRecord(Services& s, Session& session, const LoginRequest& login,
                           const accounts::LoginInfo& account) {
  ServerState& st = s.State;
  OnlineUser& u = *st.FreeUsers.front();
  st.FreeUsers.pop_front();
  session.CurrentUser->User = &u;
  u.ResetForLogin();
  u.Email = account.Email;
  u.Slot = session.CurrentUser;
  st.JoinReseller(u);
  u.ServicePlan = account.Plan == "monthly" ? 1 : 2;
  u.UserID = login.Id();
  u.Password = login.Password();
  u.Balance = account.Coin;
  u.NickName = account.Nickname;
  u.Connection = &session;
  u.ClientType = login.ClientType();
  u.RemoteAddress = session.Peer;
  u.LoginTime = std::chrono::system_clock::now();
  return u;
}

}  // namespace

namespace {

// A connection holds one user, and an id is on line once (in cluster mode, on one
// instance: `elsewhere` when another holds its session).
bool AlreadyUsed(Services& s, Session& session, const std::string& id, bool elsewhere = false) {
  if (!elsewhere && !session.User() && !s.State.FindOnline(id)) return false;
  s.Log.AddLog("Login Fail : Already Used :" + id);
  ReplyCode(session.Reply, MSG_ALREADY_USED);
  return true;
}

// What the store made of a login.
struct LoginOutcome {
  accounts::LoginCheck Check;
  bool Known = false;     // the id is in the store
  bool Accepted = false;  // and the password is right
  accounts::LoginInfo Account;
  std::string Requests;  // friend requests kept for the account, taken with the login
  // Cluster mode: the session row is this instance's, or another live instance holds one.
  bool Claimed = false;
  bool Taken = false;
};

// The account read and the session row claimed in one transaction, so no two instances
// both let the id in; a refused login claims nothing.
void KeepClusterLogin(server::AccountStores& a, LoginOutcome& outcome, const std::string& id,
                      const QString& instance, const std::string& peer, bool takeRequests) {
  QSqlDatabase db = a.Table->Database();
  if (!db.transaction()) throw accounts::AccountStoreError("no transaction for the login");
  try {
    outcome.Accepted = a.Chosen().FinishLogin(outcome.Check, outcome.Account);
    if (outcome.Accepted) {
      outcome.Claimed = accounts::cluster::ClaimSession(db, id, instance, peer);
      outcome.Taken = !outcome.Claimed;
    }
    if (outcome.Claimed && takeRequests) outcome.Requests = a.Chosen().TakeFriendRequests(id);
  } catch (...) {
    db.rollback();
    throw;
  }
  if (!db.commit()) throw accounts::AccountStoreError("login transaction not stored");
}

// Requests taken for a login that then did not happen go back to the account, in front of
// any stored since; a session row it claimed goes.
void ReturnRequests(Services& s, const std::string& id, const LoginOutcome& outcome) {
  if (outcome.Claimed) s.Cluster.Departed(id);
  if (outcome.Requests.empty()) return;
  s.Accounts.Post([id, requests = outcome.Requests](server::AccountStores& a) {
    a.Chosen().ReturnFriendRequests(id, requests);
  });
}

// The last notices of a login, for every mode.
void SendLobby(Services& s, OnlineUser& u) {
  s.Rooms.SendRoomList(u);
  s.Presence.BroadcastServerStatus();
}

// The rest of a login once the store has accepted or refused it (main thread), in one step:
// nothing another user sends can come between the login's own notices.
void FinishLogin(Services& s, Session& session, const LoginRequest& login,
                 const LoginOutcome& outcome) {
  ServerState& st = s.State;
  // A right password is no failed guess, whether or not the login can go on.
  if (outcome.Accepted) s.Throttle.GuessRight(session);
  // Another connection may have logged the same id in while the check ran.
  if (AlreadyUsed(s, session, login.Id(), outcome.Taken)) {
    ReturnRequests(s, login.Id(), outcome);
    return;
  }
  if (!outcome.Accepted) {
    RefuseTry(s, session, login.Id());
    return;
  }
  const accounts::LoginInfo& account = outcome.Account;
  s.Log.ViewLine(Stamp() + " : successful login : " + login.Id());
  if (st.FreeUsers.empty()) {
    s.Log.ViewLine("User connection is not available");
    Refuse(s, session, login.Id(), 2);
    ReturnRequests(s, login.Id(), outcome);
    return;
  }

  OnlineUser& u = TakeUserRecord(s, session, login, account);
  const std::string friendLines =
      s.Mode == ServerMode::Service ? s.Friends.LoadFriendList(u, account.FriendList) : std::string();
  st.AddOnlineUser(u.UserID, u.Slot);
  if (u.SlotID >= 1 && u.SlotID <= MaxUsers) st.UserSlots[u.SlotID] = &u;
  s.Connected.Add(settings::FromLatin1(u.UserID), u.Slot);
  s.Events.SetPanel(server::StatusPanel::Users, QString::number(st.OnlineUsers.size()));

  ReplyLoginOk(session.Reply, u.SlotID, u.ServicePlan, session.PriceCopy, u.NickName,
               u.Balance);
  session.LoggedIn = true;
  // The tries left for refills start afresh.
  session.FailedLogins = 0;
  s.Throttle.LoggedIn(session);
  ++server::Metrics().Logins;
  ++st.LobbyCount;

  if (s.Mode == ServerMode::Package || s.Mode == ServerMode::IdcPackage) {
    s.Presence.BuildUserListPacket();
    s.Presence.SendAllUsers(u);
    s.Presence.SendUserListPacket(u);
    s.Presence.BroadcastPresence(MSG_USER_LOGGED_IN, u);
  } else if (s.Mode == ServerMode::Service) {
    s.Friends.SendFriendList(u, friendLines);
    s.Friends.SendOnlineFriends(u, s.Friends.NotifyFriends(MSG_FRIEND_ONLINE, u));
    s.Friends.SendPendingRequests(u, outcome.Requests);
  }
  SendLobby(s, u);
}

// The store keeps a better hash and reports the account; in the service mode the same step
// takes the friend requests kept for it. A request stored after this step waits for the
// next login.
void KeepLogin(Services& s, Session& session, const MessagePtr& m,
               const std::shared_ptr<LoginOutcome>& outcome) {
  NextStep finish = WhileSuspended(s, session, m->Command, [&s, &session, m, outcome] {
    FinishLogin(s, session, LoginRequest{*m}, *outcome);
    return false;
  });
  const std::string id = LoginRequest{*m}.Id();
  s.Accounts.Ask(
      [outcome, id, takeRequests = s.Mode == ServerMode::Service, instance = s.Cluster.Instance(),
       peer = session.Peer](server::AccountStores& a) {
        if (!instance.isEmpty()) {
          KeepClusterLogin(a, *outcome, id, instance, peer, takeRequests);
          return;
        }
        outcome->Accepted = a.Chosen().FinishLogin(outcome->Check, outcome->Account);
        if (outcome->Accepted && takeRequests) outcome->Requests = a.Chosen().TakeFriendRequests(id);
      },
      [&s, &session, alive = session.Liveness(), outcome, id,
       finish = std::move(finish)](std::exception_ptr error) {
        // Gone while the store kept the login: its requests are not lost.
        if (alive.expired() || !session.Open()) {
          ReturnRequests(s, id, *outcome);
          return;
        }
        finish(error);
      });
}

// The password, on a worker, once the server-wide rate of checks lets it: however many
// addresses guess, argon2 is not the only limit.
void CheckPassword(Services& s, Session& session, const MessagePtr& m,
                   const std::shared_ptr<LoginOutcome>& outcome) {
  auto run = [&s, &session, m, outcome] {
    auto check = std::shared_ptr<accounts::LoginCheck>(outcome, &outcome->Check);
    s.Passwords.Run(check, [next = WhileSuspended(s, session, m->Command, [&s, &session, m, outcome] {
                      // Its notices go to the cluster link: kept while the link is full.
                      s.Cluster.Admission().WhenRoom(
                          [keep = WhileSuspended(s, session, m->Command, [&s, &session, m, outcome] {
                             KeepLogin(s, session, m, outcome);
                             return true;
                           })] { keep(nullptr); });
                      return true;
                    })] { next(nullptr); });
    return true;
  };
  const uint32_t wait = s.Throttle.PasswordCheckDelay();
  if (!wait) {
    run();
    return;
  }
  s.Throttle.AnswerLater(wait, [next = WhileSuspended(s, session, m->Command, run)] { next(nullptr); });
}

}  // namespace

bool Login(Services& s, Session& session, const MessagePtr& m) {
  const LoginRequest login{*m};
  session.Reply.Clear();
  // Never looked up: such an id would add lines to every online list and to the log.
  if (!ShowableText(s, session, "login id", login.Id())) {
    ReplyReason(session.Reply, MSG_LOGIN_FAILED, 1);
    if (s.Throttle.LoginFailed(session)) session.StopRequested = true;
    return false;
  }
  if (AlreadyUsed(s, session, login.Id())) return false;
  if (login.Version() != ClientVersion) {
    ReplyCode(session.Reply, MSG_BAD_VERSION);
    s.Log.ViewLine("incorrect version: " + session.Peer);
    return false;
  }
  // An address guessing passwords gets its answer late and no password check at all; the
  // connection waits meanwhile (later bytes keep their order), nothing else does.
  if (const uint32_t delay = s.Throttle.LoginDelay(session.Peer)) {
    session.Suspend();
    s.Throttle.AnswerLater(delay, [next = WhileSuspended(s, session, m->Command, [&s, &session, m] {
                                     RefuseTry(s, session, LoginRequest{*m}.Id());
                                     return false;
                                   })] { next(nullptr); });
    return false;
  }
  // Looked up on the store thread, checked on a password worker, kept on the store thread
  // again; this connection waits for all three, the others do not.
  s.Throttle.GuessStarted(session, server::LoginThrottle::Guess::Login);
  auto outcome = std::make_shared<LoginOutcome>();
  session.Suspend();
  ThenStore(
      s, session, m->Command,
      [outcome, id = login.Id(), password = login.Password()](accounts::AccountStore& a) {
        outcome->Known = a.PrepareLogin(id, password, outcome->Check);
      },
      [&s, &session, m, outcome] {
        if (!outcome->Known) {
          RefuseTry(s, session, LoginRequest{*m}.Id());
          return false;
        }
        CheckPassword(s, session, m, outcome);
        return true;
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
