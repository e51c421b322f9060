/*
 * Keeps this instance's picture of who is on line on its peers, and carries notices and messages
 * between the users of both. Outgoing calls build fields, Publish puts the kind and this
 * instance's name before them, and admission_ feeds the link; Received takes the same layout apart
 * and applies it to the users here. elsewhere_ holds the ids on peers and decides whether a
 * targeted event is sent at all. movedAway_ marks users whose login a peer has taken over, so that
 * their end here is not announced as going off line. SessionsRead and Reclaim bring the picture
 * and the session rows back in line after an outage.
 */
#include "server/ClusterEvents.h"

#include <QList>

#include "protocol/Codes.h"
#include "protocol/ServerMessageEncoder.h"
#include "protocol/ServerMessages.h"
#include "server/AccountStoreThread.h"
#include "server/ClusterLink.h"
#include "server/MessageLog.h"
#include "accounts/AccountStore.h"
#include "server/Presence.h"
#include "accounts/SqlAccountStore.h"
#include "state/Session.h"
#include "state/Outbox.h"

namespace zul::server {

using namespace zul::protocol;
using namespace zul::state;

namespace {

// Base64 has no spaces, so any text survives the split on spaces in Received; an empty text
// becomes an empty field, which still counts there.
QByteArray Field(const std::string& s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size())).toBase64();
}
std::string Text(const QByteArray& field) {
  const QByteArray b = QByteArray::fromBase64(field);
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// The bytes the record is sent as (the messages sent this way, 132, 170 and 183, are the
// same to every recipient), so the receiver's instance writes exactly what the sender's
// would.
QByteArray Pack(const Message& m) {
  const Bytes frame = EncodeWhole(m);
  return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()))
      .toBase64();
}

MessagePtr Unpack(const QByteArray& field) {
  const QByteArray frame = QByteArray::fromBase64(field);
  // The first byte is read as the message's code, so an empty frame has to be refused before that.
  if (frame.isEmpty() || frame.size() > 0xFFFF) return nullptr;
  return WholeFrameMessage(static_cast<uint8_t>(frame[0]),
                           std::make_shared<const Bytes>(frame.begin(), frame.end()));
}

}  // namespace

ClusterEvents::ClusterEvents(ServerState& state, AccountStoreThread& accounts, MessageLog& log,
                             Presence& presence)
    : state_(state), accounts_(accounts), log_(log), presence_(presence) {}

ClusterEvents::~ClusterEvents() = default;

void ClusterEvents::Connect(std::unique_ptr<ClusterLink> link) {
  link_ = std::move(link);
  // The handler keeps a bare pointer to the link, so admission_ must be closed before link_ is
  // reset or replaced.
  admission_.Open([link = link_.get()](QByteArray payload) { link->Publish(std::move(payload)); });
}

void ClusterEvents::End() {
  // Close comes first: it pushes what still waits through that pointer, which the reset below
  // makes invalid.
  admission_.Close();
  link_.reset();
  movedAway_.clear();
  instance_.clear();
  elsewhere_.clear();
}

bool ClusterEvents::Elsewhere(const std::string& id, bool exact) const {
  const auto it = elsewhere_.find(id);
  // The key is matched under the map's NoCaseLess order; an exact search also wants the spelling
  // stored as the value to be the same.
  return it != elsewhere_.end() && (!exact || it->second == id);
}

std::string ClusterEvents::FriendsElsewhere(const OnlineUser& user) const {
  std::string text;
  for (const auto& entry : user.Friends)
    if (Elsewhere(entry.first) && !state_.LookupOnline(entry.first)) text += entry.first + "\r\n";
  return text;
}

std::string ClusterEvents::IdsElsewhere() const {
  std::string text;
  for (const auto& [folded, id] : elsewhere_) text += id + "\r\n";
  return text;
}

// The payload is the kind, the origin and then the fields, so Received finds the first field at
// index 2, and a notice with two fields has four parts.
void ClusterEvents::Publish(const QByteArray& kind, const std::vector<QByteArray>& fields) {
  if (!link_) return;
  QByteArray payload = kind + ' ' + instance_.toUtf8().toBase64();
  for (const QByteArray& f : fields) payload += ' ' + f;
  admission_.Publish(std::move(payload));
}

void ClusterEvents::Notice(uint8_t command, const std::string& id) {
  // erase both tests and uses up the mark Reclaimed set. Nothing is published in this case: the id
  // is on line on the peer, and only the friends here need telling.
  if (command == MSG_FRIEND_OFFLINE && movedAway_.erase(id)) {
    // On line on the peer that holds its row: the friends here see it come back there.
    Seen(id, {});
    TellFriendsOf(MSG_FRIEND_ONLINE, id);
    return;
  }
  Publish("notice", {QByteArray::number(command), Field(id)});
}

void ClusterEvents::SendTo(const std::vector<std::string>& ids, bool exact, const MessagePtr& m) {
  std::vector<QByteArray> fields{exact ? "1" : "0", Pack(*m)};
  for (const std::string& id : ids)
    if (Elsewhere(id, exact)) fields.push_back(Field(id));
  // The exact flag and the frame are always there, so a size above two means at least one
  // recipient is on a peer.
  if (fields.size() > 2) Publish("to", fields);
}

void ClusterEvents::Nickname(uint8_t command, const std::string& id, const std::string& newNick) {
  Publish("nick", {QByteArray::number(command), Field(id), Field(newNick)});
}

void ClusterEvents::FriendAdded(const std::string& targetId, const std::string& friendId,
                                const std::string& entry) {
  if (Elsewhere(targetId)) Publish("added", {Field(targetId), Field(friendId), Field(entry)});
}

void ClusterEvents::FriendDeleted(const std::string& userId, const std::string& friendId) {
  if (Elsewhere(friendId)) Publish("deleted", {Field(userId), Field(friendId)});
}

void ClusterEvents::SystemMessage(const std::string& text) { Publish("system", {Field(text)}); }

void ClusterEvents::Departed(const std::string& id) {
  // The mark must still be set when this is called: once Notice has erased it, a release would be
  // posted for the moved id as well.
  if (!Active() || movedAway_.count(id)) return;  // the row is the peer's now
  accounts_.Post([id, instance = instance_](AccountStores& a) {
    accounts::cluster::ReleaseSession(a.Table->Database(), id, instance);
  });
}

void ClusterEvents::TellFriendsOf(uint8_t command, const std::string& id) {
  const MessagePtr notice = CountedTextMessage(command, id);
  state_.ForEachOnline([&](OnlineUser& u) {
    if (u.Friends.count(id)) QueueSend(u, notice);
  });
}

void ClusterEvents::Seen(const std::string& id, const QString&) { elsewhere_[id] = id; }
void ClusterEvents::Unseen(const std::string& id) { elsewhere_.erase(id); }

void ClusterEvents::Received(const QByteArray& payload) {
  const QList<QByteArray> f = payload.split(' ');
  if (f.size() < 2) return;
  const QString origin = QString::fromUtf8(QByteArray::fromBase64(f[1]));
  // An event of this instance's own is skipped if it comes back, or its changes would be applied
  // here twice.
  if (origin == instance_) return;
  const QByteArray& kind = f[0];
  if (kind == "notice" && f.size() == 4) {
    const auto command = static_cast<uint8_t>(f[2].toInt());
    const std::string id = Text(f[3]);
    // Every command but MSG_FRIEND_ONLINE takes the id off the map.
    if (command == MSG_FRIEND_ONLINE) Seen(id, origin);
    else Unseen(id);
    TellFriendsOf(command, id);
  } else if (kind == "to" && f.size() >= 5) {
    const bool exact = f[2] == "1";
    const MessagePtr m = Unpack(f[3]);
    if (!m) return;
    // Recipients start at index 4, after the kind, origin, exact flag and frame.
    for (qsizetype i = 4; i < f.size(); ++i) {
      const std::string id = Text(f[i]);
      const UserRef* ref = exact ? nullptr : state_.LookupOnline(id);
      OnlineUser* to = exact ? state_.WalkOnline(id) : (ref ? Follow(*ref) : nullptr);
      if (to) QueueSend(*to, m);  // not here (any more): dropped, as on one server
    }
  } else if (kind == "nick" && f.size() == 5) {
    const std::string id = Text(f[3]);
    const std::string nick = Text(f[4]);
    const MessagePtr notice = CountedTextMessage(static_cast<uint8_t>(f[2].toInt()), id + ":" + nick);
    state_.ForEachOnline([&](OnlineUser& u) {
      // Only users who have the id as a friend take the new nickname and get the notice, whose
      // text is the id, a colon and the nickname.
      auto it = u.Friends.find(id);
      if (it == u.Friends.end()) return;
      it->second = nick;
      QueueSend(u, notice);
    });
  } else if (kind == "added" && f.size() == 5) {
    const UserRef* ref = state_.LookupOnline(Text(f[2]));
    if (OnlineUser* t = ref ? Follow(*ref) : nullptr) {
      const std::string entry = Text(f[4]);
      const size_t colon = entry.find(':');
      // The nickname is what follows the first colon: "bob:Bobby" gives "Bobby", and an entry
      // without a colon gives an empty one. emplace leaves a friend already in the list as it is,
      // but the message is sent all the same.
      t->Friends.emplace(Text(f[3]), colon == std::string::npos ? std::string() : entry.substr(colon + 1));
      QueueSend(*t, CountedTextMessage(MSG_FRIEND_ADDED, entry));
    }
  } else if (kind == "system" && f.size() == 3) {
    // Checked where it was typed; checked again, as anything sent to clients is.
    if (!presence_.SendSystemMessage(Text(f[2])))
      log_.AddLog(QStringLiteral("System message of instance %1 refused: it holds control characters").arg(origin));
  } else if (kind == "deleted" && f.size() == 4) {
    // The first field is the user who deleted, the second the friend on line here; it is the
    // friend's list that loses the user.
    const std::string userId = Text(f[2]);
    const UserRef* ref = state_.LookupOnline(Text(f[3]));
    if (OnlineUser* t = ref ? Follow(*ref) : nullptr) {
      auto it = t->Friends.find(userId);
      if (it != t->Friends.end()) {
        t->Friends.erase(it);
        QueueSend(*t, CountedTextMessage(MSG_FRIEND_DELETED, userId));
      }
    }
  }
}

void ClusterEvents::SessionsRead(std::vector<accounts::cluster::SessionRow> rows, bool recovered) {
  // Holds the peers' sessions only. Two rows whose ids differ just in case make one entry, with
  // the first row's spelling.
  std::map<std::string, std::string, NoCaseLess> now;
  for (auto& r : rows)
    if (r.Instance != instance_) now.emplace(r.Id, r.Id);
  if (recovered) {
    // What the events missed while the database was away, told as they would have.
    for (const auto& [id, spelled] : now)  // one ending here is told at its departure
      if (!elsewhere_.count(id) && !state_.LookupOnline(id)) TellFriendsOf(MSG_FRIEND_ONLINE, spelled);
    for (const auto& [id, spelled] : elsewhere_)
      if (!now.count(id)) TellFriendsOf(MSG_FRIEND_OFFLINE, spelled);
  }
  // Replaced last, since the comparisons above need the old picture. Without recovered the new
  // picture is taken over silently.
  elsewhere_ = std::move(now);
}

void ClusterEvents::Freed(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    // An id already taken off the map is passed over, so friends are not told twice; for the
    // others, Notice carries the news to the peers.
    if (!Elsewhere(id)) continue;
    Unseen(id);
    TellFriendsOf(MSG_FRIEND_OFFLINE, id);
    Notice(MSG_FRIEND_OFFLINE, id);
  }
}

void ClusterEvents::Reclaim(uint64_t pause) {
  // The list of users is copied here because state_ is used in the main thread, while the job
  // below runs on the store thread.
  std::vector<accounts::cluster::LocalSession> here;
  state_.ForEachOnline([&](OnlineUser& u) { here.push_back({u.UserID, u.RemoteAddress}); });
  // Shared by the job, which fills it on the store thread, and the result handler, which reads it
  // in the main thread after the job has ended.
  auto rows = std::make_shared<std::vector<accounts::cluster::Reclaim>>();
  accounts_.Post(
      [here = std::move(here), instance = instance_, rows](AccountStores& a) {
        // The outage may have closed this connection too.
        if (!a.Table->Database().isOpen()) a.Table->MarkBroken();
        if (!a.Table->Connected()) throw accounts::AccountStoreError("account database connection lost");
        QSqlDatabase db = a.Table->Database();
        // A failure at the start, in the work or at the commit marks the connection broken and is
        // thrown on, which is how it reaches the result handler as error. Only a failure in the
        // work itself is rolled back first.
        try {
          if (!db.transaction()) throw accounts::AccountStoreError("no transaction for the sessions");
          try {
            *rows = accounts::cluster::ReclaimSessions(db, instance, here);
          } catch (...) {
            db.rollback();
            throw;
          }
          if (!db.commit()) throw accounts::AccountStoreError("sessions not written back");
        } catch (...) {
          a.Table->MarkBroken();
          throw;
        }
      },
      [this, rows, pause](std::exception_ptr error) {
        // End may have dropped the link while the job was queued or running; then there is nobody
        // to report to.
        if (!link_) return;
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            log_.AddLog(QStringLiteral("Cluster: sessions not written back, tried again: ") +
                        QString::fromLocal8Bit(e.what()));
          }
          link_->Reclaimed(pause, false);
          return;
        }
        // Sessions a peer has taken over are ended before the link hears of the success.
        Reclaimed(*rows);
        link_->Reclaimed(pause, true);
      });
}

void ClusterEvents::Reclaimed(const std::vector<accounts::cluster::Reclaim>& rows) {
  for (const accounts::cluster::Reclaim& r : rows) {
    const UserRef* ref = state_.LookupOnline(r.Id);
    OnlineUser* u = ref ? Follow(*ref) : nullptr;
    // The row is held by this instance, so the session stays. Peers are told only if the row had
    // to be restored and the user is still on line here.
    if (r.Holder == instance_) {
      // Freed by a peer, which told its users 168: they hear of the return.
      if (r.Restored && u) Notice(MSG_FRIEND_ONLINE, r.Id);
      continue;
    }
    // The database let the id in on the peer while this instance seemed gone: that login is
    // the one the store knows, so the session here ends (as the operator's kick ends one).
    if (!u || !u->Connection || !u->Connection->Open()) continue;
    log_.AddLog(QStringLiteral("Cluster: %1 logged in on %2 meanwhile, its session here ended")
                    .arg(QString::fromLatin1(r.Id.c_str()), r.Holder));
    // Marked before End, so that Notice and Departed find the mark however soon the departure
    // follows.
    movedAway_.insert(r.Id);
    u->Connection->End();
  }
}

}  // namespace zul::server
