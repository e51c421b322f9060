#pragma once
// The tables several servers on one PostgreSQL database share: ZUL_INSTANCES (who is
// serving), ZUL_SESSIONS (who is logged in where, one row per id whatever its letter case)
// and ZUL_EVENTS (every event, kept a minute, for payloads too long to notify and for
// listeners back from an outage). Each call runs on the
// connection it is given, on the thread that opened it, and throws AccountStoreError when
// a statement fails.
#include <QSqlDatabase>
#include <QString>
#include <string>
#include <vector>

namespace zul::accounts {

namespace cluster {

// The channel every instance listens on.
inline constexpr const char* Channel = "zul_events";
// An instance unseen this long is gone, and its sessions with it.
inline constexpr int GoneAfterSeconds = 15;

// Creates what is missing; two instances starting at once on an empty database wait for
// each other instead of failing.
void CreateTables(QSqlDatabase db);

// The instance starts (again): its row is written, and sessions a previous run under the
// same name left behind are dropped.
void RegisterInstance(QSqlDatabase db, const QString& name, const QString& address);
// True when the row had to be written anew: a peer took this instance for gone and freed
// its sessions.
bool Heartbeat(QSqlDatabase db, const QString& name);
// The instance stops: its sessions and its row go.
void RetireInstance(QSqlDatabase db, const QString& name);

struct GoneInstance {
  QString Name;
  std::vector<std::string> Ids;  // its sessions, freed
};
// Instances unseen for GoneAfterSeconds, with their sessions, deleted.
std::vector<GoneInstance> ReapGone(QSqlDatabase db);

// Inside the caller's transaction: the id's row for this instance, unless a live instance
// holds one (a row of a gone instance is taken over). False when taken.
bool ClaimSession(QSqlDatabase db, const std::string& id, const QString& instance,
                  const std::string& address);
void ReleaseSession(QSqlDatabase db, const std::string& id, const QString& instance);

// After an outage: the rows of the instance's users still on line, written back where a
// peer freed them. `Holder` is the instance that holds the id now (another live one when
// the id logged in there meanwhile); `Restored` when this call wrote the row.
struct LocalSession {
  std::string Id;
  std::string Address;
};
struct Reclaim {
  std::string Id;
  QString Holder;
  bool Restored = false;
};
std::vector<Reclaim> ReclaimSessions(QSqlDatabase db, const QString& instance,
                                     const std::vector<LocalSession>& sessions);

struct SessionRow {
  std::string Id;
  QString Instance;
};
std::vector<SessionRow> Sessions(QSqlDatabase db);

// Every event is a row of ZUL_EVENTS and a notification of its number, followed by the payload
// when that fits (`maxNotify` bytes): a listener back from an outage reads what it missed
// from the rows. Returns the number.
qint64 PublishEvent(QSqlDatabase db, const QByteArray& payload, int maxNotify);
QByteArray KeptEvent(QSqlDatabase db, qint64 number);
// The rows after `number`, in order; and the last number so far (0 for none).
std::vector<std::pair<qint64, QByteArray>> EventsAfter(QSqlDatabase db, qint64 number);
qint64 LastEvent(QSqlDatabase db);
void DropOldEvents(QSqlDatabase db, int ageSeconds);

}  // namespace cluster

}  // namespace zul::accounts
