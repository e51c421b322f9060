// Login, logoff and the account commands a connection handles before and around login.
#include <QDateTime>

#include "accounts/BDEUsersUnit.h"
#include "engine/Commands.h"
#include "engine/ReadWriteThreadsCommands.h"
#include "engine/ServerMessages.h"
#include "engine/Tick.h"
#include "server/ConnectedUserList.h"
#include "server/MessageLog.h"
#include "server/Queues.h"
#include "server/ServerContext.h"
#include "server/ServerOperations.h"

namespace zul {
namespace {

QString Latin1(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

std::string Stamp() { return TMessageLog::Stamp().toStdString(); }

// A user on line under this id, with its exact spelling.
TArxUser* FindOnlineUser(TServerState& st, const std::string& id) {
  const SlotRef* ref = st.LookupOnline(id);
  TArxUser* u = ref ? Follow(*ref) : nullptr;
  return u && u->UserID == id ? u : nullptr;
}

// Splits the stored list into lines of id:nick. From "kim1:Kim" and "Bob" on two lines come the
// entries kim1 with Kim and an empty id with Bob. Several lines without a colon share that empty
// id, so the last one wins in Friends while FriendLines keeps them all.
void FillFriends(TArxUser& user, const std::string& friendList) {
  user.FriendLines.clear();
  user.Friends.clear();
  size_t start = 0;
  // After the last line start lies beyond the size, which ends the loop; an empty list makes one
  // pass and adds nothing.
  while (start <= friendList.size()) {
    size_t end = friendList.find("\r\n", start);
    if (end == std::string::npos) end = friendList.size();
    std::string line = friendList.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) {
      user.FriendLines.push_back(line);
      const size_t colon = line.find(':');
      const std::string id = colon == std::string::npos ? std::string() : line.substr(0, colon);
      const std::string nick = colon == std::string::npos ? line : line.substr(colon + 1);
      user.Friends[id] = TNickNameObject{nick};
    }
    start = end + 2;
  }
}

}  // namespace

// The refusals come first and leave the pool, the online list and the counts untouched. Only then
// is a free record taken, filled, made known to the server and announced to others.
bool HandleLogin(TMyReadThread& c, TransactionMessage& m) {
  TServerContext& server = c.Server();
  TServerState& st = server.State();
  c.Send.Clear();
  // A connection holds one user: a second login on it would orphan the first record.
  if (c.CurrentUser() || FindOnlineUser(st, m.Text1)) {
    server.AddLog("Login Fail : Already Used :" + m.Text1);
    ReplyCode(c.Send, MSG_ALREADY_USED);
    return false;
  }
  if (m.LongValue != ClientVersion) {
    ReplyCode(c.Send, MSG_BAD_VERSION);
    server.ViewLine("incorrect version: " + c.PeerAddress());
    return false;
  }
  LoginInfo account;
  if (!server.AccountStore().VerifyLogin(m.Text1, m.Text2, account)) {
    ReplyReason(c.Send, MSG_LOGIN_FAILED, 1);
    server.ViewLine("incorrect id" + m.Text1 + ":" + c.PeerAddress());
    return false;
  }
  server.ViewLine(Stamp() + " : successful login : " + m.Text1);
  // Tested after the password, so reason 2 tells a client with a valid account that no record is
  // free, while reason 1 means the account check failed.
  if (st.FreeUsers.empty()) {
    server.ViewLine("User connection is not available");
    ReplyReason(c.Send, MSG_LOGIN_FAILED, 2);
    server.ViewLine("incorrect id" + m.Text1 + ":" + c.PeerAddress());
    return false;
  }

  TArxUser& u = *st.FreeUsers.front();
  st.FreeUsers.pop_front();
  // Attached at once: if a later step throws, EndConnection still finds the record and returns it
  // to the pool.
  c.CurrentUserRef->User = &u;
  // Records are reused, so whatever the previous holder left must be overwritten or cleared here.
  // A field added to the user record needs the same care.
  u.ResellerID.clear();
  u.Email = account.Email;
  u.Slot = c.CurrentUserRef;
  st.JoinReseller(u);
  u.ServicePlan = account.Plan == "monthly" ? 1 : 2;
  u.UserID = m.Text1;
  u.Password = m.Text2;
  u.DisplayName.clear();
  u.Balance = account.Coin;
  u.NickName = account.Nickname;
  u.VideoBase = 1;
  u.RoomNo = 0;
  u.SentBytes = 0;
  u.ReadBytes = 0;
  u.Connection = &c;
  u.ClientType = m.P1;
  if (server.ProductType() == ZUL_SERVICE)
    FillFriends(u, account.FriendList);
  else
    u.Friends.clear();
  u.RemoteAddress = c.PeerAddress();
  u.LastBuffer = 0;
  // Messages still queued for the record's previous holder must not reach this user.
  ReleaseQueues(u);
  // Starts the five-second interval that IdleCheck measures; an old tick would bring on a balance
  // check at once.
  u.CheckTick = TickNow();
  u.LobbyMediaOff = 0;
  u.LocalAddress.clear();
  u.SameAddress = 0;

  // Needs UserID and Slot filled in, as they are the key and the reference other connections find
  // this user by.
  st.AddOnlineUser(u.UserID, u.Slot);
  // Slot numbers start at 1; one out of range is left out rather than written outside the table.
  if (u.SlotID >= 1 && u.SlotID <= MaxUsers) st.UserSlots[u.SlotID] = &u;
  server.ConnectedUsers().Add(Latin1(u.UserID), u.Slot);
  server.SetPanel(3, QString::number(st.OnlineUsers.size()));

  // ProcessStep writes Send before it drains the queue, so the client gets this answer ahead of
  // anything queued for it below.
  ReplyLoginOk(c.Send, u.SlotID, u.ServicePlan, c.PriceCopy, u.DisplayName, u.NickName,
               u.Balance);
  c.LoggedInFlag = 1;
  ++st.LobbyCount;

  TServerOperations& ops = server.Operations();
  const VC_TYPE type = server.ProductType();
  if (type == ZUL_PACKAGE || type == ZUL_IDC_PACKAGE) {
    // The user is already logged in at this point, so a failure in the lists or announcements is
    // logged and the login stands.
    try {
      ops.Presence.BuildUserListPacket();
      CallHook(c.Hooks.SendAllUsers, u);
      ops.Presence.SendUserListPacket(u);
      ops.Presence.BroadcastPresence(MSG_USER_LOGGED_IN, u);
    } catch (...) {
      server.ViewLine("Login exception!");
    }
  } else if (type == ZUL_SERVICE) {
    CallHook(c.Hooks.SendFriendList, u);
    // The returned list is stored in the record before SendOnlineFriends is called with that
    // record.
    u.OnlineFriends = CallHook(c.Hooks.NotifyFriends, uint8_t(MSG_FRIEND_ONLINE), u);
    CallHook(c.Hooks.SendOnlineFriends, u);
    CallHook(c.Hooks.SendPendingRequests, u);
  }
  try {
    CallHook(c.Hooks.SendRoomList, u);
  } catch (...) {
    server.ViewLine("2 Login exception!");
  }
  try {
    CallHook(c.Hooks.BroadcastServerStatus);
  } catch (...) {
    server.ViewLine("3 Login exception!");
  }
  return false;
}

bool HandleLogoff(TMyReadThread& c, TransactionMessage&) {
  if (TArxUser* u = c.CurrentUser()) {
    c.Server().AddLog(Stamp() + " " + u->UserID + " logoffed : ");
    CallHook(c.Hooks.DeleteUser, c.CurrentUserRef);
    ClearBulkQueue(*u);
  }
  // ProcessStep still writes what is in Send; then the loop ends and EndConnection returns the
  // record to the pool.
  c.StopFlag = 1;
  return false;
}

bool HandleCheckId(TMyReadThread& c, TransactionMessage& m) {
  ReplyCode(c.Send, c.Server().AccountStore().AccountExists(m.Text1) ? MSG_ID_TAKEN : MSG_ID_FREE);
  return false;
}

bool HandleCreateAccount(TMyReadThread& c, TransactionMessage& m) {
  // The lengths are in bytes and apply to the first two texts; the third goes to the store
  // unchecked by this handler.
  if (m.Text1.size() < 6 || m.Text2.size() < 6) {
    ReplyCode(c.Send, MSG_ACCOUNT_REFUSED);
    return false;
  }
  if (c.Server().AccountStore().CreateAccount(m.Text1, m.Text2, m.Text3)) {
    ReplyCode(c.Send, MSG_ACCOUNT_CREATED);
    c.Server().Operations().BroadcastServerStatus();
  } else {
    ReplyCode(c.Send, MSG_ACCOUNT_REFUSED);
  }
  return false;
}

bool HandleBalanceQuery(TMyReadThread& c, TransactionMessage& m) {
  if (!c.CurrentUser() && !c.CurrentReseller) return false;
  try {
    // For a user on line the live record answers, since BalanceCheck changes the balance there;
    // the store is read only when no such user is found.
    if (TArxUser* u = FindOnlineUser(c.Server().State(), m.Text1)) {
      ReplyBalanceInfo(c.Send, true, u->Balance);
      return false;
    }
    Money coin = 0;
    if (c.Server().AccountStore().ReadCoin(m.Text1, coin))
      ReplyBalanceInfo(c.Send, true, coin);
    else
      ReplyBalanceInfo(c.Send, false, 0);
  } catch (...) {
    // Drops a half-built reply, so after a failure the client gets no answer instead of a broken
    // one.
    c.Send.Clear();
  }
  return false;
}

bool HandleOnlineList(TMyReadThread& c, TransactionMessage&) {
  ReplyOnlineList(c.Send, c.Server().ConnectedUsers().TextBytes());
  return false;
}

bool HandleUserDirectory(TMyReadThread& c, TransactionMessage&) {
  if (TArxUser* u = c.CurrentUser()) CallHook(c.Hooks.SendAllUsers, *u);
  return false;
}

bool HandleResellerLogin(TMyReadThread& c, TransactionMessage& m) {
  c.Send.Clear();
  auto& resellers = c.Server().State().Resellers;
  auto it = resellers.find(m.Text1);
  // An unknown id, like a wrong password below, leaves Send empty, so the client gets no reply.
  if (it == resellers.end() || !it->second) return false;
  TResellerRecord& r = *it->second;
  if (r.LoggedIn) {
    c.Server().AddLog("Reseller Login Fail : Already Used : " + m.Text1);
    ReplyCode(c.Send, MSG_ALREADY_USED);
    return false;
  }
  if (m.Text2 != r.Password) return false;
  c.CurrentReseller = &r;
  // Marks the shared record as taken until EndConnection clears it; a second login meanwhile is
  // answered with already used.
  r.LoggedIn = 1;
  // Turns a stored amount into coins as text: two and a half times OneCoin becomes "2.5".
  auto money = [](Money v) { return QString::number(double(v) / OneCoin, 'g', 19).toStdString(); };
  // Five fields in fixed order, each closed by a line break, with the switch written as -1 for on
  // and 0 for off.
  const std::string text = money(r.FirstFigure) + "\r\n" + r.TextFigure + "\r\n" +
                           money(r.SecondFigure) + "\r\n" + (r.Switch ? "-1" : "0") + "\r\n" +
                           r.Settings + "\r\n";
  ReplyResellerOk(c.Send, text);
  return false;
}

bool HandleResellerSettings(TMyReadThread& c, TransactionMessage& m) {
  if (!c.CurrentReseller) return false;
  // Only a P1 of 1 switches it on. The change is made in the server's shared record, so it
  // outlasts this connection.
  c.CurrentReseller->Switch = m.P1 == 1;
  c.CurrentReseller->Settings = m.Text1;
  ReplyResellerSet(c.Send);
  return false;
}

}  // namespace zul
