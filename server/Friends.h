#pragma once
// Friend lists while their users are on line: login notices, friends coming and going,
// requests passed on or kept for later, both sides' lists kept in step, nickname and presence
// changes. SendToFriends works in every mode; everything else only in the service mode (the
// other modes keep no friends) and does nothing there. A store write is queued to the store
// thread in the same step as the in-memory change it mirrors, so the stored lists change in the
// order the lists in memory did; the command that caused it goes on once it is stored. Main
// thread only.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "common/OncePerMinute.h"
#include "settings/ServerSettings.h"
#include "state/OnlineUser.h"
#include "state/ServerState.h"

namespace zul::server {

class AccountStoreThread;
class ClusterEvents;
class MessageLog;

class Friends {
 public:
  // `requestShare`: friend requests kept per account ([Limits] FriendRequestsPerAccount).
  Friends(state::ServerState& state, settings::ServerMode mode, AccountStoreThread& accounts,
          MessageLog& log, size_t requestShare)
      : state_(state), mode_(mode), accounts_(accounts), log_(log), requestShare_(requestShare) {}
  // A reload's cap: requests past it are refused from the next one on; those kept stay.
  void SetRequestShare(size_t share) { requestShare_ = share; }

  // Cluster mode: friends on other instances are told through it.
  void SetCluster(ClusterEvents* cluster) { cluster_ = cluster; }

  // Fills the user's Friends from the account's friend list and returns the lines kept, each
  // followed by CR LF. Empty lines are dropped; a line without ":", with an empty id or an id
  // over 255 bytes is skipped with a log line.
  std::string LoadFriendList(state::OnlineUser& user, const std::string& stored);

  // The login's notices, in this order.
  void SendFriendList(state::OnlineUser& user, const std::string& friendLines);
  // `command` (167 or 168) to every online user who lists `user`; their ids, each followed
  // by CR LF.
  std::string NotifyFriends(uint8_t command, state::OnlineUser& user);
  void SendOnlineFriends(state::OnlineUser& user, const std::string& onlineFriends);
  // One 170 per friend request of the text taken from the store.
  void SendPendingRequests(state::OnlineUser& user, const std::string& requests);

  // A friend request: passed on when the target is on line (letter case ignored), otherwise
  // kept in the target's account: one per requester (a repeat is merged), at most the share;
  // a new requester past it is refused, logged once a minute at most. `done` runs in the main
  // thread once the store has answered; false (and `done` dropped) when nothing was asked.
  bool DeliverFriendRequest(state::OnlineUser& user, const std::string& targetId);
  bool StoreFriendRequest(state::OnlineUser& user, const std::string& targetId,
                          std::function<void(std::exception_ptr)> done);

  // The other side of an add or a delete: its list in memory (when on line) and its message.
  void NotifyFriendAdded(const std::string& targetId, const std::string& friendId,
                         const std::string& entry);
  // Also removes the user's entry from the friend's stored list, on line or not.
  void NotifyFriendDeleted(state::OnlineUser& user, const std::string& friendId);
  // Friends on line who list the user get `command` with the new entry, every friend's
  // stored list the new entry for the old one; then the user's NickName changes.
  void ChangeNickName(uint8_t command, state::OnlineUser& user, const std::string& newNick);
  // Every mode: the user's presence state to its friends on line.
  void SendToFriends(uint8_t command, state::OnlineUser& user);

  // What the operations above need to know of users.
  // The user as its friends list it: id ":" nickname.
  static std::string Entry(const state::OnlineUser& user);
  // The user's Friends as friend lines, in order, each followed by CR LF.
  static std::string FriendLines(const state::OnlineUser& user);
  // The ids of the user's Friends, in order, each followed by CR LF.
  static std::string FriendIds(const state::OnlineUser& user);
  // The user on line under `id`, letter case ignored; nullptr when absent or gone.
  state::OnlineUser* Online(const std::string& id) const;
  // The account `id` names: the exact spelling its user is on line under, else `id` itself.
  // The account table finds rows by exact id, so an id typed in other letter case still
  // reaches the row of a user on line.
  std::string AccountId(const std::string& id) const;

 private:
  bool Bound() const { return mode_ == settings::ServerMode::Service; }

  state::ServerState& state_;
  settings::ServerMode mode_;
  AccountStoreThread& accounts_;
  MessageLog& log_;
  size_t requestShare_;
  OncePerMinute fullRefusals_;
  ClusterEvents* cluster_ = nullptr;
};

}  // namespace zul::server
