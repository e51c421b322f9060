/*
 * Keeps the shared record of which server instance is alive, which id is logged in where and which
 * events were published, as SQL on PostgreSQL through Qt. An instance registers and then stays
 * alive by its heartbeat; once LastSeen is too old, a peer deletes its row and frees its sessions.
 * Ids are compared in folded form, and a unique index on that form holds an id to one session row.
 * CreateTables has to come first, since claims rely on that index. Times come from the database's
 * now(), so the instances' own clocks play no part.
 */
#include "accounts/ClusterTables.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

#include "accounts/AccountStore.h"
#include "common/CaseFold.h"
#include "settings/Latin1.h"

namespace zul::accounts::cluster {

namespace {

// The server's own folding (A-Z only), so the key agrees with its online lists whatever the
// database's locale.
const char* const FoldedId = "translate(ID, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')";

// Any number will do, as long as every instance takes the same one.
constexpr qint64 CreationLock = 0x7a756c636c;

void Exec(QSqlQuery& q, const char* what) {
  if (!q.exec()) throw AccountStoreError(std::string(what) + ": " + q.lastError().text().toStdString());
}

void Exec(QSqlDatabase db, const QString& sql, const char* what) {
  QSqlQuery q(db);
  if (!q.exec(sql)) throw AccountStoreError(std::string(what) + ": " + q.lastError().text().toStdString());
}

// Folds the bound value as FoldedId folds the column; the two have to agree or a comparison misses
// the row. The id "Anna" is bound as "ANNA".
QString Folded(const std::string& id) { return settings::FromLatin1(UpperAZ(id)); }

}  // namespace

void CreateTables(QSqlDatabase db) {
  // The advisory lock below lasts until the transaction ends; without an open one it would be
  // released as soon as its own statement finished.
  if (!db.transaction()) throw AccountStoreError("cluster tables: no transaction");
  try {
    // CREATE ... IF NOT EXISTS alone still fails for the second of two concurrent creators.
    Exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(CreationLock), "cluster tables lock");
    Exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS ZUL_INSTANCES (Name TEXT PRIMARY KEY,"
                            " Address TEXT, Started TIMESTAMPTZ NOT NULL DEFAULT now(),"
                            " LastSeen TIMESTAMPTZ NOT NULL DEFAULT now())"),
         "ZUL_INSTANCES");
    Exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS ZUL_SESSIONS (ID VARCHAR(255) NOT NULL,"
                            " Instance TEXT NOT NULL, Since TIMESTAMPTZ NOT NULL DEFAULT now(),"
                            " Address TEXT)"),
         "ZUL_SESSIONS");
    // ClaimSession's ON CONFLICT names this same expression, and PostgreSQL rejects that INSERT
    // when no unique index matches it, so change both through FoldedId.
    Exec(db, QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ZUL_SESSIONS_ID ON ZUL_SESSIONS ((%1))")
                 .arg(QLatin1String(FoldedId)),
         "ZUL_SESSIONS key");
    Exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS ZUL_EVENTS (Number BIGSERIAL PRIMARY KEY,"
                            " Payload TEXT NOT NULL, Made TIMESTAMPTZ NOT NULL DEFAULT now())"),
         "ZUL_EVENTS");
  } catch (...) {
    db.rollback();
    throw;
  }
  if (!db.commit()) throw AccountStoreError("cluster tables: " + db.lastError().text().toStdString());
}

// The upsert also refreshes LastSeen, so an instance back after a long stop counts as live at
// once. No transaction is opened here: without one from the caller, each statement takes effect by
// itself.
void RegisterInstance(QSqlDatabase db, const QString& name, const QString& address) {
  QSqlQuery q(db);
  q.prepare(QStringLiteral("INSERT INTO ZUL_INSTANCES (Name, Address) VALUES (?, ?)"
                           " ON CONFLICT (Name) DO UPDATE SET Address = EXCLUDED.Address,"
                           " Started = now(), LastSeen = now()"));
  q.addBindValue(name);
  q.addBindValue(address);
  Exec(q, "instance row");
  QSqlQuery d(db);
  d.prepare(QStringLiteral("DELETE FROM ZUL_SESSIONS WHERE Instance = ?"));
  d.addBindValue(name);
  Exec(d, "earlier sessions");
}

bool Heartbeat(QSqlDatabase db, const QString& name) {
  QSqlQuery q(db);
  // Written back when a peer took this instance for gone meanwhile; xmax is 0 only for a
  // row this statement inserted.
  q.prepare(QStringLiteral("INSERT INTO ZUL_INSTANCES (Name) VALUES (?)"
                           " ON CONFLICT (Name) DO UPDATE SET LastSeen = now() RETURNING xmax = 0"));
  q.addBindValue(name);
  Exec(q, "instance seen");
  return q.next() && q.value(0).toBool();
}

void RetireInstance(QSqlDatabase db, const QString& name) {
  QSqlQuery d(db);
  d.prepare(QStringLiteral("DELETE FROM ZUL_SESSIONS WHERE Instance = ?"));
  d.addBindValue(name);
  Exec(d, "sessions of a stop");
  QSqlQuery i(db);
  i.prepare(QStringLiteral("DELETE FROM ZUL_INSTANCES WHERE Name = ?"));
  i.addBindValue(name);
  Exec(i, "instance row of a stop");
}

// Deleting the instance rows first lets the second DELETE find their sessions simply by the
// missing name. When two instances reap at once, a row is returned to just one of them, since the
// other's DELETE finds it already gone.
std::vector<GoneInstance> ReapGone(QSqlDatabase db) {
  std::vector<GoneInstance> gone;
  QSqlQuery q(db);
  q.prepare(QStringLiteral("DELETE FROM ZUL_INSTANCES WHERE LastSeen < now() - make_interval(secs => ?)"
                           " RETURNING Name"));
  q.addBindValue(GoneAfterSeconds);
  Exec(q, "gone instances");
  while (q.next()) gone.push_back({q.value(0).toString(), {}});
  // Also the sessions of an instance whose row is missing altogether.
  QSqlQuery s(db);
  s.prepare(QStringLiteral("DELETE FROM ZUL_SESSIONS WHERE Instance NOT IN (SELECT Name FROM ZUL_INSTANCES)"
                           " RETURNING Instance, ID"));
  Exec(s, "sessions of gone instances");
  while (s.next()) {
    const QString name = s.value(0).toString();
    auto it = std::find_if(gone.begin(), gone.end(), [&](const GoneInstance& g) { return g.Name == name; });
    // The insert can move the vector's storage, so `it` is taken anew from its result. Two
    // sessions under a name with no entry yet give one GoneInstance with two ids.
    if (it == gone.end()) it = gone.insert(gone.end(), {name, {}});
    it->Ids.push_back(settings::ToLatin1(s.value(1).toString()));
  }
  return gone;
}

// Clears a stale row, then inserts and lets the unique index decide. With the limit of 15 seconds,
// a holder last seen 20 seconds ago loses its row and the claim succeeds; one seen 10 seconds ago
// keeps it and the claim returns false. An id this live instance already holds also gives false.
bool ClaimSession(QSqlDatabase db, const std::string& id, const QString& instance,
                  const std::string& address) {
  // A row left by an instance that is gone does not keep the id out.
  QSqlQuery d(db);
  d.prepare(QStringLiteral("DELETE FROM ZUL_SESSIONS WHERE %1 = ? AND Instance NOT IN"
                           " (SELECT Name FROM ZUL_INSTANCES WHERE LastSeen >= now() - make_interval(secs => ?))")
                .arg(QLatin1String(FoldedId)));
  d.addBindValue(Folded(id));
  d.addBindValue(GoneAfterSeconds);
  Exec(d, "stale session");
  QSqlQuery q(db);
  q.prepare(QStringLiteral("INSERT INTO ZUL_SESSIONS (ID, Instance, Address) VALUES (?, ?, ?)"
                           " ON CONFLICT ((%1)) DO NOTHING")
                .arg(QLatin1String(FoldedId)));
  q.addBindValue(settings::FromLatin1(id));
  q.addBindValue(instance);
  q.addBindValue(settings::FromLatin1(address));
  Exec(q, "session row");
  return q.numRowsAffected() == 1;
}

// The Instance condition keeps a late release from removing the session the same id has since
// opened on another instance. Deleting no row is not an error.
void ReleaseSession(QSqlDatabase db, const std::string& id, const QString& instance) {
  QSqlQuery q(db);
  q.prepare(QStringLiteral("DELETE FROM ZUL_SESSIONS WHERE %1 = ? AND Instance = ?").arg(QLatin1String(FoldedId)));
  q.addBindValue(Folded(id));
  q.addBindValue(instance);
  Exec(q, "session row gone");
}

std::vector<Reclaim> ReclaimSessions(QSqlDatabase db, const QString& instance,
                                     const std::vector<LocalSession>& sessions) {
  std::vector<Reclaim> out;
  for (const LocalSession& s : sessions) {
    // Holder starts as this instance, which is already right when the claim succeeds; the lookup
    // below is needed only after a refusal.
    Reclaim r{s.Id, instance, false};
    // The rules of a login: a row of a gone instance does not keep the id out.
    r.Restored = ClaimSession(db, s.Id, instance, s.Address);
    if (!r.Restored) {
      QSqlQuery q(db);
      q.prepare(QStringLiteral("SELECT Instance FROM ZUL_SESSIONS WHERE %1 = ?").arg(QLatin1String(FoldedId)));
      q.addBindValue(Folded(s.Id));
      Exec(q, "session holder");
      if (q.next()) r.Holder = q.value(0).toString();
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<SessionRow> Sessions(QSqlDatabase db) {
  QSqlQuery q(db);
  q.setForwardOnly(true);
  // now() is the transaction's start, so rows claimed in one transaction share Since; ID settles
  // their order.
  if (!q.exec(QStringLiteral("SELECT ID, Instance FROM ZUL_SESSIONS ORDER BY Since, ID")))
    throw AccountStoreError("sessions: " + q.lastError().text().toStdString());
  std::vector<SessionRow> rows;
  while (q.next()) rows.push_back({settings::ToLatin1(q.value(0).toString()), q.value(1).toString()});
  return rows;
}

qint64 PublishEvent(QSqlDatabase db, const QByteArray& payload, int maxNotify) {
  QSqlQuery q(db);
  // One round trip: the row, then its notification (sent at commit, after the row is there).
  q.prepare(QStringLiteral("WITH e AS (INSERT INTO ZUL_EVENTS (Payload) VALUES (?) RETURNING Number)"
                           " SELECT Number, pg_notify(?, CASE WHEN length(?) <= ? THEN Number || ' ' || ?"
                           " ELSE Number::text END) FROM e"));
  const QString text = QString::fromLatin1(payload);
  // Placeholders are positional, so the payload is bound three times: for the row, the length test
  // and the notification. For number 17 and payload "abc", a maxNotify of 3 sends "17 abc" and a
  // maxNotify of 2 sends "17".
  q.addBindValue(text);
  q.addBindValue(QString::fromLatin1(Channel));
  q.addBindValue(text);
  q.addBindValue(maxNotify);
  q.addBindValue(text);
  Exec(q, "event");
  if (!q.next()) throw AccountStoreError("event: no number");
  return q.value(0).toLongLong();
}

QByteArray KeptEvent(QSqlDatabase db, qint64 number) {
  QSqlQuery q(db);
  q.prepare(QStringLiteral("SELECT Payload FROM ZUL_EVENTS WHERE Number = ?"));
  q.addBindValue(number);
  Exec(q, "kept event read");
  // An event already deleted and one with an empty payload both come back as an empty array.
  return q.next() ? q.value(0).toString().toLatin1() : QByteArray();
}

std::vector<std::pair<qint64, QByteArray>> EventsAfter(QSqlDatabase db, qint64 number) {
  QSqlQuery q(db);
  q.setForwardOnly(true);
  // The bound is exclusive, so a caller can pass the last number it handled: after 41 it gets 42
  // onwards.
  q.prepare(QStringLiteral("SELECT Number, Payload FROM ZUL_EVENTS WHERE Number > ? ORDER BY Number"));
  q.addBindValue(number);
  Exec(q, "missed events");
  std::vector<std::pair<qint64, QByteArray>> rows;
  while (q.next()) rows.emplace_back(q.value(0).toLongLong(), q.value(1).toString().toLatin1());
  return rows;
}

qint64 LastEvent(QSqlDatabase db) {
  QSqlQuery q(db);
  // max over an empty table is null; coalesce turns it into 0, from which EventsAfter reads every
  // row kept.
  if (!q.exec(QStringLiteral("SELECT coalesce(max(Number), 0) FROM ZUL_EVENTS")) || !q.next())
    throw AccountStoreError("last event: " + q.lastError().text().toStdString());
  return q.value(0).toLongLong();
}

void DropOldEvents(QSqlDatabase db, int ageSeconds) {
  QSqlQuery q(db);
  // KeptEvent and EventsAfter can no longer find the rows dropped here, so the age bounds how long
  // a listener may be away without losing events.
  q.prepare(QStringLiteral("DELETE FROM ZUL_EVENTS WHERE Made < now() - make_interval(secs => ?)"));
  q.addBindValue(ageSeconds);
  Exec(q, "old events");
}

}  // namespace zul::accounts::cluster
