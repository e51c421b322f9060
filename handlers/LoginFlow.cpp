// A login (141) as one flow; its steps are listed in LoginFlow.h.
#include "handlers/LoginFlow.h"

#include <exception>

#include "accounts/AccountStore.h"
#include "accounts/ClusterTables.h"
#include "accounts/LoginCheck.h"
#include "accounts/SqlAccountStore.h"
#include "handlers/LineTexts.h"
#include "protocol/Codes.h"
#include "protocol/ServerMessageEncoder.h"
#include "server/AccountStoreThread.h"
#include "server/ClusterEvents.h"
#include "server/ConnectedUserList.h"
#include "server/Friends.h"
#include "server/LoginThrottle.h"
#include "server/MessageLog.h"
#include "server/Metrics.h"
#include "server/Presence.h"
#include "server/Rooms.h"
#include "server/ServerEvents.h"
#include "settings/Latin1.h"
#include "state/ServerState.h"

namespace zul::handlers {

using namespace zul::protocol;
using namespace zul::state;
using server::Services;
using settings::ServerMode;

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

namespace {

std::string Stamp() { return server::MessageLog::Stamp().toStdString(); }

// What the store thread needs of a login to keep it.
struct KeepRequest {
  std::string Id;
  bool TakeRequests = false;  // service mode
  QString Instance;           // cluster mode: this instance
  std::string Peer;
};

// The account read and the session row claimed in one transaction, so no two instances
// both let the id in; a refused login claims nothing.
void KeepClusterLogin(server::AccountStores& a, LoginOutcome& outcome, const KeepRequest& r) {
  QSqlDatabase db = a.Table->Database();
  if (!db.transaction()) throw accounts::AccountStoreError("no transaction for the login");
  try {
    outcome.Accepted = a.Chosen().FinishLogin(outcome.Check, outcome.Account);
    if (outcome.Accepted) {
      outcome.Claimed = accounts::cluster::ClaimSession(db, r.Id, r.Instance, r.Peer);
      outcome.Taken = !outcome.Claimed;
    }
    if (outcome.Claimed && r.TakeRequests) outcome.Requests = a.Chosen().TakeFriendRequests(r.Id);
  } catch (...) {
    db.rollback();
    throw;
  }
  if (!db.commit()) throw accounts::AccountStoreError("login transaction not stored");
}

// On the store thread: the store keeps a better hash and reports the account; in the service
// mode the same step takes the friend requests kept for it. A request stored after this
// step waits for the next login.
void KeepOnStoreThread(server::AccountStores& a, LoginOutcome& outcome, const KeepRequest& r) {
  if (!r.Instance.isEmpty()) {
    KeepClusterLogin(a, outcome, r);
    return;
  }
  outcome.Accepted = a.Chosen().FinishLogin(outcome.Check, outcome.Account);
  if (outcome.Accepted && r.TakeRequests) outcome.Requests = a.Chosen().TakeFriendRequests(r.Id);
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

}  // namespace

Handled Login(Services& s, Session& session, const MessagePtr& m) {
  return LoginFlow::Start(s, session, m);
}

LoginFlow::LoginFlow(Services& s, Session& session, MessagePtr m)
    : s_(s), session_(session), m_(std::move(m)), login_{*m_},
      outcome_(std::make_shared<LoginOutcome>()) {}

Handled LoginFlow::Start(Services& s, Session& session, const MessagePtr& m) {
  const std::shared_ptr<LoginFlow> flow(new LoginFlow(s, session, m));
  session.Reply.Clear();
  if (!flow->PassesChecks()) return Handled::Done;
  session.Suspend();
  flow->Throttled();
  return Handled::Done;
}

Handed LoginFlow::Throttled() {
  // Logins of the address still under way count as failed until answered: when only they
  // are past the limit, this one waits for them.
  if (s_.Throttle.WaitsForGuesses(session_.Peer, heldBack_)) {
    heldBack_ = true;
    ThenLater(s_, session_, Command(), server::LoginThrottle::PollMs,
              [self = shared_from_this()] { return self->Throttled(); });
    return Handed::Suspended;
  }
  // An address guessing passwords gets its answer late and no password check at all.
  if (const uint32_t delay = s_.Throttle.LoginDelay(session_.Peer)) {
    ThenLater(s_, session_, Command(), delay, [self = shared_from_this()] { return self->RefuseTry(); });
    return Handed::Suspended;
  }
  LookUp();
  return Handed::Suspended;
}

bool LoginFlow::PassesChecks() {
  // Never looked up: such an id would add lines to every online list and to the log.
  if (!ShowableText(s_, session_, "login id", login_.Id())) {
    ReplyReason(session_.Reply, MSG_LOGIN_FAILED, 1);
    if (s_.Throttle.LoginFailed(session_)) session_.RequestStop();
    return false;
  }
  if (AlreadyUsed(false)) return false;
  if (login_.Version() != ClientVersion) {
    ReplyCode(session_.Reply, MSG_BAD_VERSION);
    s_.Log.ViewLine("incorrect version: " + session_.Peer);
    return false;
  }
  return true;
}

void LoginFlow::LookUp() {
  s_.Throttle.GuessStarted(session_, server::LoginThrottle::Guess::Login);
  ThenStore(
      s_, session_, Command(),
      [outcome = outcome_, id = login_.Id(), password = login_.Password()](accounts::AccountStore& a) {
        outcome->Known = a.PrepareLogin(id, password, outcome->Check);
      },
      [self = shared_from_this()] { return self->AfterLookUp(); });
}

Handed LoginFlow::AfterLookUp() {
  if (!outcome_->Known) return RefuseTry();
  return WaitForRate();
}

// However many addresses guess, argon2 is not the only limit.
Handed LoginFlow::WaitForRate() {
  const uint32_t wait = s_.Throttle.PasswordCheckDelay();
  if (!wait) return CheckPassword();
  ThenLater(s_, session_, Command(), wait, [self = shared_from_this()] { return self->CheckPassword(); });
  return Handed::Suspended;
}

Handed LoginFlow::CheckPassword() {
  ThenCheckPassword(s_, session_, Command(),
                    std::shared_ptr<accounts::LoginCheck>(outcome_, &outcome_->Check),
                    [self = shared_from_this()] { return self->WaitForClusterRoom(); });
  return Handed::Suspended;
}

// The login's notices go to the cluster link: it is kept only once the link has room for
// them, so logging in and out during an outage cannot grow the link's queue.
Handed LoginFlow::WaitForClusterRoom() {
  NextStep keep =
      WhileSuspended(s_, session_, Command(), [self = shared_from_this()] { return self->Keep(); });
  s_.Cluster.Admission().WhenRoom([keep = std::move(keep)] { keep(nullptr); });
  return Handed::Suspended;
}

// Not ThenStore: a connection gone while the store kept its login gives the friend requests
// taken back, so they are not lost.
Handed LoginFlow::Keep() {
  NextStep finish =
      WhileSuspended(s_, session_, Command(), [self = shared_from_this()] { return self->Finish(); });
  KeepRequest request{login_.Id(), s_.Mode == ServerMode::Service, s_.Cluster.Instance(),
                      session_.Peer};
  s_.Accounts.Ask(
      [outcome = outcome_, request](server::AccountStores& a) {
        KeepOnStoreThread(a, *outcome, request);
      },
      [&s = s_, &session = session_, alive = session_.Liveness(), outcome = outcome_,
       id = login_.Id(), finish = std::move(finish)](std::exception_ptr error) {
        if (alive.expired() || !session.Open()) {
          ReturnRequests(s, id, *outcome);
          return;
        }
        finish(error);
      });
  return Handed::Suspended;
}

Handed LoginFlow::Finish() {
  if (!MayGoOn()) return Handed::Done;
  OnlineUser& u = TakeUserRecord();
  const std::string friendLines = s_.Mode == ServerMode::Service
                                      ? s_.Friends.LoadFriendList(u, outcome_->Account.FriendList)
                                      : std::string();
  ListOnline(u);
  ReplyLoginOk(session_.Reply, u.SlotID, u.ServicePlan, session_.PriceCopy, u.NickName,
               u.Balance);
  session_.LoggedIn = true;
  // The tries left for refills start afresh.
  session_.FailedLogins = 0;
  s_.Throttle.LoggedIn(session_);
  ++server::Metrics().Logins;
  ++s_.State.LobbyCount;
  Announce(u, friendLines);
  return Handed::Done;
}

// Whether the login the store answered goes on; otherwise it is refused here, and what the
// store took for it goes back.
bool LoginFlow::MayGoOn() {
  const std::string& id = login_.Id();
  // A right password is no failed guess, whether or not the login can go on.
  if (outcome_->Accepted) s_.Throttle.GuessRight(session_);
  // Another connection may have logged the same id in while the check ran.
  if (AlreadyUsed(outcome_->Taken)) {
    ReturnRequests(s_, id, *outcome_);
    return false;
  }
  if (!outcome_->Accepted) {
    RefuseTry();
    return false;
  }
  s_.Log.ViewLine(Stamp() + " : successful login : " + id);
  if (s_.State.FreeUsers.empty()) {
    s_.Log.ViewLine("User connection is not available");
    Refuse(2);
    ReturnRequests(s_, id, *outcome_);
    return false;
  }
  return true;
}

// Takes a record from the pool and fills it from the login and the account.
OnlineUser& LoginFlow::TakeUserRecord() {
  ServerState& st = s_.State;
  const accounts::LoginInfo& account = outcome_->Account;
  OnlineUser& u = *st.FreeUsers.front();
  st.FreeUsers.pop_front();
  session_.CurrentUser->User = &u;
  u.ResetForLogin();
  u.Email = account.Email;
  u.Slot = session_.CurrentUser;
  st.JoinReseller(u);
  u.ServicePlan = account.Plan == "monthly" ? 1 : 2;
  u.UserID = login_.Id();
  u.Password = login_.Password();
  u.Balance = account.Coin;
  u.NickName = account.Nickname;
  u.Connection = &session_;
  u.ClientType = login_.ClientType();
  u.RemoteAddress = session_.Peer;
  u.LoginTime = std::chrono::system_clock::now();
  return u;
}

void LoginFlow::ListOnline(OnlineUser& u) {
  ServerState& st = s_.State;
  st.AddOnlineUser(u.UserID, u.Slot);
  if (u.SlotID >= 1 && u.SlotID <= MaxUsers) st.UserSlots[u.SlotID] = &u;
  s_.Connected.Add(settings::FromLatin1(u.UserID), u.Slot);
  s_.Events.SetPanel(server::StatusPanel::Users, QString::number(st.OnlineUsers.size()));
}

// The notices that follow the login's reply: the other users' lists or the friends', then
// the lobby's, for every mode.
void LoginFlow::Announce(OnlineUser& u, const std::string& friendLines) {
  if (s_.Mode == ServerMode::Package || s_.Mode == ServerMode::IdcPackage) {
    s_.Presence.BuildUserListPacket();
    s_.Presence.SendAllUsers(u);
    s_.Presence.SendUserListPacket(u);
    s_.Presence.BroadcastPresence(MSG_USER_LOGGED_IN, u);
  } else if (s_.Mode == ServerMode::Service) {
    s_.Friends.SendFriendList(u, friendLines);
    s_.Friends.SendOnlineFriends(u, s_.Friends.NotifyFriends(MSG_FRIEND_ONLINE, u));
    s_.Friends.SendPendingRequests(u, outcome_->Requests);
  }
  s_.Rooms.SendRoomList(u);
  s_.Presence.BroadcastServerStatus();
}

// A connection holds one user, and an id is on line once (in cluster mode, on one
// instance: `elsewhere` when another holds its session).
bool LoginFlow::AlreadyUsed(bool elsewhere) {
  if (!elsewhere && !session_.User() && !s_.State.FindOnline(login_.Id())) return false;
  s_.Log.AddLog("Login Fail : Already Used :" + login_.Id());
  ReplyCode(session_.Reply, MSG_ALREADY_USED);
  return true;
}

void LoginFlow::Refuse(uint8_t reason) {
  ReplyReason(session_.Reply, MSG_LOGIN_FAILED, reason);
  s_.Log.ViewLine("incorrect id" + login_.Id() + ":" + session_.Peer);
}

// A wrong id or password: refused, and counted against the connection (which ends once it
// has used up its tries) and against its address.
Handed LoginFlow::RefuseTry() {
  Refuse(1);
  if (s_.Throttle.LoginFailed(session_)) session_.RequestStop();
  return Handed::Done;
}

}  // namespace zul::handlers
