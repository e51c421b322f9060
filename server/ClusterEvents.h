#pragma once
// Cluster mode seen from the main thread: who is on line on the other instances (from the
// session table and the events), the events this instance publishes for them, and what an
// event of another instance does here. Without a link everything here does nothing and
// reports nobody elsewhere. Main thread only.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "accounts/ClusterTables.h"
#include "common/CaseFold.h"
#include "server/ClusterAdmission.h"
#include "protocol/Message.h"
#include "state/OnlineUser.h"
#include "state/ServerState.h"

namespace zul::server {

class AccountStoreThread;
class ClusterLink;
class MessageLog;
class Presence;

class ClusterEvents {
 public:
  ClusterEvents(state::ServerState& state, AccountStoreThread& accounts, MessageLog& log, Presence& presence);
  ~ClusterEvents();

  // The instance's name is known from the start on (the login's store step claims sessions
  // under it); the link comes once the tables are there.
  void Begin(const QString& instance) { instance_ = instance; }
  void Connect(std::unique_ptr<ClusterLink> link);
  // At stop: the link retires the instance.
  void End();
  bool Active() const { return !instance_.isEmpty(); }
  const QString& Instance() const { return instance_; }
  // What a published event waits for before the link takes it.
  ClusterAdmission& Admission() { return admission_; }

  // On line on another instance: `exact` compares the id's letters as a private message does.
  bool Elsewhere(const std::string& id, bool exact = false) const;
  // The user's friends on line on other instances, each followed by CR LF.
  std::string FriendsElsewhere(const state::OnlineUser& user) const;
  // The ids on line on other instances, each followed by CR LF, in letter order.
  std::string IdsElsewhere() const;

  // What this instance tells the others.
  // 167 or 168 for `id`: the others tell the users who list it.
  void Notice(uint8_t command, const std::string& id);
  // The message, as it is, to whichever of `ids` is on line elsewhere.
  void SendTo(const std::vector<std::string>& ids, bool exact, const protocol::MessagePtr& m);
  // The nickname change of `id` to the friends that list it, with its command.
  void Nickname(uint8_t command, const std::string& id, const std::string& newNick);
  // The other side of a friend add or delete, when it is on line elsewhere.
  void FriendAdded(const std::string& targetId, const std::string& friendId, const std::string& entry);
  void FriendDeleted(const std::string& userId, const std::string& friendId);
  // The operator's system message, for every other instance to send its own users.
  void SystemMessage(const std::string& text);
  // The user has gone: its session row goes too (behind its login's, on the store thread).
  void Departed(const std::string& id);

  // What the link hands over.
  void Received(const QByteArray& payload);
  void SessionsRead(std::vector<accounts::cluster::SessionRow> rows, bool recovered);
  void Freed(const std::vector<std::string>& ids);
  // Back from an outage: the rows of the users on line here are written back (on the store
  // thread, in order with the logins' and departures' rows); a user whose id a live peer holds
  // now logged in there meanwhile, and its session here ends. Then the link resumes `pause`.
  void Reclaim(uint64_t pause);

 private:
  void Publish(const QByteArray& kind, const std::vector<QByteArray>& fields);
  void TellFriendsOf(uint8_t command, const std::string& id);
  void Seen(const std::string& id, const QString& instance);
  void Unseen(const std::string& id);
  void Reclaimed(const std::vector<accounts::cluster::Reclaim>& rows);

  state::ServerState& state_;
  AccountStoreThread& accounts_;
  MessageLog& log_;
  Presence& presence_;
  QString instance_;
  std::unique_ptr<ClusterLink> link_;
  // Folded-letter id -> its spelling, for users on line on the other instances.
  std::map<std::string, std::string, NoCaseLess> elsewhere_;
  // Sessions ended here because their id logged in on a peer meanwhile: their departure
  // tells the peers nothing.
  std::set<std::string, NoCaseLess> movedAway_;
  ClusterAdmission admission_;
};

}  // namespace zul::server
