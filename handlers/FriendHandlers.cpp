// Friends, nicknames, friend requests and text messages between users. Each store call runs
// on the store thread while this connection waits (a request kept for a user off line too);
// the other side's lists and messages are server/Friends.
#include <memory>

#include "accounts/AccountStore.h"
#include "handlers/Handlers.h"
#include "handlers/LineTexts.h"
#include "handlers/StoreRequest.h"
#include "protocol/Codes.h"
#include "protocol/Requests.h"
#include "protocol/ServerMessageEncoder.h"
#include "server/AccountStoreThread.h"
#include "server/ClusterEvents.h"
#include "server/Friends.h"
#include "server/MessageLog.h"
#include "state/OnlineUser.h"
#include "state/Outbox.h"
#include "state/ServerState.h"

namespace zul::handlers {

using namespace zul::protocol;
using namespace zul::state;
using server::Friends;
using server::Services;
using settings::ServerMode;

namespace {

constexpr size_t MaxFieldBytes = 255;

// An id the commands below can act on: one a counted field holds, not empty, and without
// bytes that would add lines to the friend lists (stored as lines) and the log.
bool UsableId(Services& s, const Session& session, const OnlineUser& u, int command,
              const std::string& id) {
  if (id.empty() || id.size() > MaxFieldBytes) {
    s.Log.AddLog("Command " + std::to_string(command) + " refused, bad id : " + u.UserID);
    return false;
  }
  return ShowableText(s, session, "friend id", id);
}

// The added friend is stored in the adder's list; then the friend's own list and, when it
// is on line, its list in memory get the adder.
Handed FinishAdd(Services& s, Session& session, const std::string& friendId,
                 const std::string& nick, bool stored) {
  OnlineUser* u = session.User();
  if (!u) return Handed::Done;
  if (!stored) {
    ReplyCode(session.Reply, MSG_FRIEND_FAILED);
    return Handed::Done;
  }
  s.Log.ViewLine(Friends::FriendIds(*u));
  ReplyCounted(session.Reply, MSG_FRIEND_ADDED, friendId + ":" + nick);
  const std::string entry = Friends::Entry(*u);
  s.Accounts.Post([row = s.Friends.AccountId(friendId), entry](server::AccountStores& a) {
    a.Chosen().AddFriendEntry(row, entry);
  });
  s.Friends.NotifyFriendAdded(friendId, u->UserID, entry);
  return Handed::Done;
}

}  // namespace

Handled AddFriend(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  if (!u) return Handled::Done;
  const std::string friendId = FriendRequest{*m}.FriendId();
  // The package mode keeps no friends: its account table is closed.
  if (s.Mode == ServerMode::Package || !UsableId(s, session, *u, m->Command, friendId)) {
    ReplyCode(session.Reply, MSG_FRIEND_FAILED);
    return Handled::Done;
  }
  session.Suspend();
  auto nick = std::make_shared<std::string>();
  auto stored = std::make_shared<bool>(false);
  ThenStore(
      s, session, m->Command,
      [nick, row = s.Friends.AccountId(friendId)](accounts::AccountStore& a) { a.GetNickname(row, *nick); },
      [&s, &session, command = m->Command, friendId, nick, stored] {
        OnlineUser* u = session.User();
        if (!u) return Handed::Done;
        if (nick->size() > MaxFieldBytes) {
          s.Log.AddLog("Command 161 refused, nickname too long : " + friendId);
          ReplyCode(session.Reply, MSG_FRIEND_FAILED);
          return Handed::Done;
        }
        if (!u->Friends.emplace(friendId, *nick).second) {
          ReplyCode(session.Reply, MSG_FRIEND_FAILED);
          return Handed::Done;
        }
        // Refused, the friend stays in memory until the next login, as the list shows it.
        ThenStore(
            s, session, command,
            [stored, id = u->UserID, list = Friends::FriendLines(*u)](accounts::AccountStore& a) {
              *stored = a.SetFriendList(id, list);
            },
            [&s, &session, friendId, nick, stored] {
              return FinishAdd(s, session, friendId, *nick, *stored);
            });
        return Handed::Suspended;
      });
  return Handled::Done;
}

Handled DeleteFriend(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  if (!u) return Handled::Done;
  const std::string friendId = FriendRequest{*m}.FriendId();
  auto it = u->Friends.find(friendId);
  if (it == u->Friends.end()) {
    s.Log.ViewLine("can not find friend :" + friendId);
    return Handled::Done;
  }
  // The id as the list holds it is the one the friend's stored list was given.
  const std::string listed = it->first;
  u->Friends.erase(it);
  auto stored = std::make_shared<bool>(false);
  AskStore(
      s, session, m->Command,
      [stored, id = u->UserID, list = Friends::FriendLines(*u)](accounts::AccountStore& a) {
        *stored = a.SetFriendList(id, list);
      },
      [&s, &session, friendId, listed, stored] {
        OnlineUser* u = session.User();
        if (!u) return;
        if (*stored) ReplyCounted(session.Reply, MSG_FRIEND_DELETED, friendId);
        s.Friends.NotifyFriendDeleted(*u, listed);
      });
  return Handled::Done;
}

Handled SetNickname(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  if (!u) return Handled::Done;
  const std::string nick = NicknameRequest{*m}.Nickname();
  if (nick.size() > MaxFieldBytes) {
    s.Log.AddLog("Command 164 refused, nickname too long : " + u->UserID);
    return Handled::Done;
  }
  // Checked before anything changes: the friends would see it whether the store took it or not.
  if (!ShowableText(s, session, "nickname", nick)) return Handled::Done;
  auto accepted = std::make_shared<bool>(false);
  AskStore(
      s, session, m->Command,
      [accepted, id = u->UserID, nick](accounts::AccountStore& a) { *accepted = a.SetNickname(id, nick); },
      [&s, &session, command = m->Command, nick, accepted] {
        OnlineUser* u = session.User();
        if (!u) return;
        if (*accepted) ReplyCounted(session.Reply, MSG_NICKNAME_SET, nick);
        // Accepted or not, the friends see the new nickname.
        s.Friends.ChangeNickName(command, *u, nick);
        u->NickName = nick;
      });
  return Handled::Done;
}

Handled AskFriend(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  if (!u) return Handled::Done;
  const std::string targetId = FriendRequest{*m}.FriendId();
  if (!UsableId(s, session, *u, m->Command, targetId)) return Handled::Done;
  if (s.Friends.DeliverFriendRequest(*u, targetId)) return Handled::Done;
  // Kept for later: nothing more of this client is read until the store has it.
  if (s.Friends.StoreFriendRequest(*u, targetId,
                                   WhileSuspended(s, session, m->Command, [] { return Handed::Done; })))
    session.Suspend();
  return Handled::Done;
}

Handled TextMessage(Services& s, Session& session, const MessagePtr& m) {
  OnlineUser* u = session.User();
  const TextMessageRequest text{*m};
  // Nobody speaks as another user.
  if (!u || text.SenderId() != u->UserID) return Handled::Done;
  OnlineUser* to = s.State.WalkOnline(text.RecipientId());
  const MessagePtr out = PrivateTextMessage(text.SenderId(), text.RecipientId(), text.Text());
  if (!to && s.Cluster.Elsewhere(text.RecipientId(), true)) {
    s.Cluster.SendTo({text.RecipientId()}, true, out);
    return Handled::IdleTurn;
  }
  if (!to) return Handled::Done;  // not on line: dropped
  QueueSend(*to, out);
  return Handled::IdleTurn;
}

}  // namespace zul::handlers
