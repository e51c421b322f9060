#pragma once
// The cluster's own database connection, on its own thread with an event loop (the
// notifications arrive on that connection's socket): every 5 s it marks this instance seen,
// frees the sessions of instances unseen for 15 s and reads the session table; it sends the
// events this instance publishes and listens for the others'. What it learns is handed to
// the main thread (gone instances are looked for every second). A lost database is logged
// once, retried every second, and on its return
// the channel is listened to again and the instance marked seen; then the main thread writes
// back the session rows of its users (a peer may have freed them) and only after that are
// the events other instances sent meanwhile read from their rows and the events held here
// sent. The same happens when a peer took the instance for gone while the link was slow.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <cstdint>
#include <functional>
#include <vector>

#include "accounts/ClusterTables.h"
#include "server/MainThreadCalls.h"
#include "settings/DatabaseSettings.h"

namespace zul::server {

class ClusterWorker;

class ClusterLink {
 public:
  struct Hooks {
    std::function<void(const QByteArray&)> Event;  // another instance's event
    std::function<void(std::vector<accounts::cluster::SessionRow>, bool recovered)> Sessions;
    std::function<void(const QString&)> Log;
    std::function<void(const std::vector<std::string>&)> Freed;  // sessions of gone instances
    std::function<void(uint64_t)> Sent;  // how many events have been sent since the start
    // Back from an outage (or taken for gone): write the sessions back, then Reclaimed with
    // the same number.
    std::function<void(uint64_t pause)> Reclaim;
  };
  // Main thread; the hooks run there.
  ClusterLink(const settings::DatabaseSettings& db, const QString& instance, Hooks hooks);
  // Retires the instance (its sessions and row go) and ends the thread.
  ~ClusterLink();

  // Any thread: sent in the order published, held while the database is away.
  void Publish(QByteArray payload);
  // Main thread, after Reclaim: events resume; when `done` is false (the rows could not be
  // written) the database is taken as lost again and tried afresh.
  void Reclaimed(uint64_t pause, bool done);

  static constexpr int SeenEveryMs = 5000;
  // Also how often a lost database is tried again and gone instances are looked for.
  static constexpr int CheckEveryMs = 1000;
  // A notification carries at most 8000 bytes; a longer payload is read from its row.
  static constexpr int MaxNotifyBytes = 7900;

 private:
  MainThreadCalls main_;
  QThread thread_;
  ClusterWorker* worker_;
};

}  // namespace zul::server
