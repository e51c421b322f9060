/*
 * Keeps friendships in step between the Friends maps of users on line, the stored lists and, in a
 * cluster, the other instances. A change is made in memory and announced at once in the main
 * thread, while the store writes made here are handed to the store thread. Single friends are
 * looked up by id through Online, so one who has left is not written to. Where one notice goes to
 * many users, a single message record is built and shared.
 */
#include "server/Friends.h"

#include <exception>
#include <memory>
#include <vector>

#include "accounts/AccountStore.h"
#include "accounts/AccountTexts.h"
#include "common/Tick.h"
#include "protocol/Codes.h"
#include "protocol/ServerMessageEncoder.h"
#include "protocol/ServerMessages.h"
#include "server/AccountStoreThread.h"
#include "server/Metrics.h"
#include "server/ClusterEvents.h"
#include "server/MessageLog.h"
#include "state/Outbox.h"

namespace zul::server {

using namespace zul::protocol;
using namespace zul::state;

namespace {

// The longest id a counted field holds.
constexpr size_t MaxIdBytes = 255;

// One friend's message; a failure for one friend is logged and the others still get theirs.
void QueueToFriend(MessageLog& log, OnlineUser& to, MessagePtr m) {
  try {
    QueueSend(to, std::move(m));
  } catch (const std::exception&) {
    log.ViewLine("Fail to send to Friend");
  }
}

}  // namespace

std::string Friends::Entry(const OnlineUser& user) { return user.UserID + ":" + user.NickName; }

std::string Friends::FriendLines(const OnlineUser& user) {
  std::string text;
  for (const auto& [id, nick] : user.Friends) text += id + ":" + nick + "\r\n";
  return text;
}

std::string Friends::FriendIds(const OnlineUser& user) {
  std::string text;
  for (const auto& entry : user.Friends) text += entry.first + "\r\n";
  return text;
}

OnlineUser* Friends::Online(const std::string& id) const {
  const UserRef* ref = state_.LookupOnline(id);
  return ref ? Follow(*ref) : nullptr;
}

std::string Friends::AccountId(const std::string& id) const {
  const OnlineUser* u = Online(id);
  return u ? u->UserID : id;
}

// Starts from an empty map and splits each line at its first colon, so "bob:Bob:B" gives the id
// bob and the nickname Bob:B.
std::string Friends::LoadFriendList(OnlineUser& user, const std::string& stored) {
  user.Friends.clear();
  std::string kept;
  for (const std::string& line : accounts::SplitLines(stored)) {
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    // The colon's position is the length of the id, so 0 means an empty id and 255 is the longest
    // accepted.
    if (colon == std::string::npos || colon == 0 || colon > MaxIdBytes) {
      log_.AddLog("Friend line skipped : " + user.UserID + " : " + line.substr(0, MaxIdBytes));
      continue;
    }
    // A friend listed twice keeps its first nickname, as a sorted list ignoring duplicates does.
    user.Friends.emplace(line.substr(0, colon), line.substr(colon + 1));
    kept += line + "\r\n";
  }
  return kept;
}

void Friends::SendFriendList(OnlineUser& user, const std::string& friendLines) {
  if (!Bound() || user.Friends.empty()) return;
  try {
    QueueSend(user, FriendListMessage(MSG_FRIEND_LIST, friendLines));
  } catch (const std::exception&) {
    log_.ViewLine("Send Friend List");
  }
}

// Goes through everyone on line and picks those whose Friends hold this user, since the user's own
// list does not tell who lists it.
std::string Friends::NotifyFriends(uint8_t command, OnlineUser& user) {
  std::string told;
  if (!Bound()) return told;
  const MessagePtr notice = CountedTextMessage(command, user.UserID);  // one record for all
  state_.ForEachOnline([&](OnlineUser& u) {
    if (!u.Friends.count(user.UserID)) return;
    QueueToFriend(log_, u, notice);
    told += u.UserID + "\r\n";
  });
  if (cluster_ && cluster_->Active()) {
    cluster_->Notice(command, user.UserID);
    told += cluster_->FriendsElsewhere(user);
  }
  return told;
}

void Friends::SendOnlineFriends(OnlineUser& user, const std::string& onlineFriends) {
  if (!Bound()) return;
  try {
    QueueSend(user, FriendListMessage(MSG_ONLINE_FRIENDS, onlineFriends));
  } catch (const std::exception&) {
    log_.ViewLine("Send Friend List");
  }
  log_.ViewLine(onlineFriends);
}

void Friends::SendPendingRequests(OnlineUser& user, const std::string& requests) {
  if (!Bound() || requests.empty()) return;
  std::vector<accounts::RequestRecord> records;
  // A text cut short is logged, and the records read up to there are still handled; only those of
  // kind 'A' are sent.
  if (!accounts::ReadFriendRequests(requests, records))
    log_.AddLog("Friend requests cut short : " + user.UserID);
  for (const accounts::RequestRecord& r : records)
    if (r.Kind == 'A') QueueSend(user, CountedTextMessage(MSG_FRIEND_REQUEST, r.Text));
}

bool Friends::DeliverFriendRequest(OnlineUser& user, const std::string& targetId) {
  if (!Bound()) return false;
  // Letter case ignored: the stored request would find no row under another spelling.
  OnlineUser* target = Online(targetId);
  // Tried only when the target is not on line here. True means the request was handed on, not that
  // it was received; false leaves it to the caller to have it stored.
  if (!target && cluster_ && cluster_->Elsewhere(targetId)) {
    cluster_->SendTo({targetId}, false, CountedTextMessage(MSG_FRIEND_REQUEST, user.UserID));
    return true;
  }
  if (!target) return false;
  QueueSend(*target, CountedTextMessage(MSG_FRIEND_REQUEST, user.UserID));
  return true;
}

bool Friends::StoreFriendRequest(OnlineUser& user, const std::string& targetId,
                                 std::function<void(std::exception_ptr)> done) {
  if (!Bound()) return false;
  // Shared by the two callbacks: the store thread writes the outcome, the main thread reads it
  // afterwards. It starts as Refused, so it reads Full only if the store said so.
  auto kept = std::make_shared<accounts::RequestKept>(accounts::RequestKept::Refused);
  accounts_.Ask(
      [requester = user.UserID, targetId, share = requestShare_, kept](AccountStores& a) {
        *kept = a.Chosen().AddFriendRequest(requester, targetId, share);
      },
      [this, targetId, kept, done = std::move(done)](std::exception_ptr error) {
        if (!error && *kept == accounts::RequestKept::Full)
          Metrics().Refused(Limit::FriendRequestsPerAccount);
        // Each refusal is counted above, but the log line waits until it is due. The 1 added is
        // this refusal, so 4 held back are reported as 5.
        if (!error && *kept == accounts::RequestKept::Full && fullRefusals_.Due(TickNow())) {
          log_.AddLog("Friend request refused : " + targetId.substr(0, MaxIdBytes) + " holds " +
                      std::to_string(requestShare_) + " requests already (" +
                      std::to_string(fullRefusals_.HeldBack() + 1) + " refused since the last such line)");
        }
        // A full account is no error: `done` then gets a null pointer, just as it does for a
        // stored request.
        done(error);
      });
  return true;
}

void Friends::NotifyFriendAdded(const std::string& targetId, const std::string& friendId,
                                const std::string& entry) {
  if (!Bound()) return;
  OnlineUser* t = Online(targetId);
  if (!t && cluster_) cluster_->FriendAdded(targetId, friendId, entry);
  if (!t) return;  // the caller has updated the stored list
  const size_t colon = entry.find(':');
  // emplace leaves a nickname already listed as it was; an entry without a colon gives an empty
  // one.
  t->Friends.emplace(friendId, colon == std::string::npos ? std::string() : entry.substr(colon + 1));
  QueueSend(*t, CountedTextMessage(MSG_FRIEND_ADDED, entry));
}

void Friends::NotifyFriendDeleted(OnlineUser& user, const std::string& friendId) {
  if (!Bound()) return;
  OnlineUser* f = Online(friendId);
  if (f) {
    // The friend is told only if its list in memory held the user, so a repeated delete sends it
    // nothing more.
    auto it = f->Friends.find(user.UserID);
    if (it != f->Friends.end()) {
      f->Friends.erase(it);
      QueueSend(*f, CountedTextMessage(MSG_FRIEND_DELETED, user.UserID));
    }
  } else if (cluster_) {
    cluster_->FriendDeleted(user.UserID, friendId);
  }
  // Posted whether or not the friend is on line. The row and the entry are worked out now, in the
  // main thread, so a nickname change that follows cannot alter what is removed.
  accounts_.Post([row = f ? f->UserID : friendId, entry = Entry(user)](AccountStores& a) {
    a.Chosen().RemoveFriendEntry(row, entry);
  });
}

void Friends::ChangeNickName(uint8_t command, OnlineUser& user, const std::string& newNick) {
  if (!Bound()) return;
  // The store swaps the old entry for the new one, so the old one has to be built before NickName
  // changes at the end.
  const std::string oldEntry = Entry(user);
  const std::string newEntry = user.UserID + ":" + newNick;
  const MessagePtr notice = CountedTextMessage(command, newEntry);  // one record for all
  std::vector<std::string> rows;
  for (const auto& entry : user.Friends) {
    OnlineUser* f = Online(entry.first);
    if (f) {
      // Friendship can be one-sided: a friend who does not list the user gets no notice, but its
      // row is still queued for the store below.
      auto it = f->Friends.find(user.UserID);
      if (it != f->Friends.end()) {
        it->second = newNick;
        QueueToFriend(log_, *f, notice);
      }
    }
    rows.push_back(f ? f->UserID : entry.first);
  }
  if (cluster_ && cluster_->Active()) cluster_->Nickname(command, user.UserID, newNick);
  if (!rows.empty())
    accounts_.Post([rows = std::move(rows), oldEntry, newEntry](AccountStores& a) {
      for (const std::string& row : rows) {
        try {
          a.Chosen().ReplaceFriendEntry(row, oldEntry, newEntry);
        } catch (const std::exception&) {
          // one friend's list that cannot be written does not hold up the others
        }
      }
    });
  user.NickName = newNick;
}

void Friends::SendToFriends(uint8_t command, OnlineUser& user) {
  if (user.Friends.empty()) return;
  const MessagePtr notice = PresenceMessage(command, user.PresenceState, user.UserID);
  if (!notice) {
    log_.AddLog("Presence not sent, id too long : " + user.UserID.substr(0, MaxIdBytes));
    return;
  }
  std::vector<std::string> elsewhere;
  for (const auto& entry : user.Friends) {
    if (OnlineUser* f = Online(entry.first)) QueueToFriend(log_, *f, notice);
    else if (cluster_ && cluster_->Elsewhere(entry.first)) elsewhere.push_back(entry.first);
  }
  // `elsewhere` is filled only when cluster_ is set, so the pointer needs no test here.
  if (!elsewhere.empty()) cluster_->SendTo(elsewhere, false, notice);
}

}  // namespace zul::server
