#pragma once
// The server type: operating mode, the two capacities, the title and the turn interval,
// read from zul-server.ini. It also chains itself into the window's first activation, which runs the
// start-up work that needs every window (choosing the account store).
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/Defaults.h"
#include "common/QueueLimits.h"
#include "common/RoomContentLimits.h"
#include "settings/ActivationHooks.h"
#include "settings/ClusterSettings.h"
#include "settings/DatabaseSettings.h"

namespace zul::settings {

// The operating mode: which operations are bound, how logins are checked and whether rooms
// are charged (values as the INI key product_type names them).
enum class ServerMode : uint8_t {
  Service = 0,
  PremiumService = 1,
  Package = 2,
  IdcPackage = 3,
  Custom = 4,
};

// [Limits]: how hard an address, or its network (an IPv4 /24, an IPv6 /64), may try before
// it is slowed down or turned away. Refused refills count as failed logins.
struct LoginLimits {
  int FailedLoginsPerConnection = 5;          // then the connection is ended
  int FailedLoginsPerAddressPerMinute = 20;   // past it, answers are delayed, no hash checked
  int FailedLoginsPerPrefixPerMinute = 60;    // the same for a whole network
  int AccountsPerAddressPerHour = 10;         // self-registrations
  int PendingConnectionsPerAddress = 64;      // not logged in; more are closed at accept
  int PendingConnectionsPerPrefix = 256;      // the same for a whole network
  int PasswordChecksPerSecond = 50;           // server-wide; more wait their turn
};

struct ServerCapacity {
  int RoomCount = 0;
  int UserCount = 0;
  QString Note;  // set when the configuration had to be capped; the caller logs it
};

class ServerSettings {
 public:
  // Chains the component's handler in front of owner's current one. Must not outlive owner,
  // and owner must not run the handler after this object is gone.
  explicit ServerSettings(ActivationHooks* owner);
  ServerSettings(const ServerSettings&) = delete;
  ServerSettings& operator=(const ServerSettings&) = delete;

  // The values the main window gives the component, overridden by zul-server.ini.
  ServerMode Mode = ServerMode::Package;
  int32_t connections = 50;
  int32_t dbsize = 50;
  QString Caption = QString::fromLatin1(DefaultServerCaption);
  std::function<void(QObject* sender)> OnChooseAccountStore;

  // [Registry] File, as configured (relative paths are taken from the data directory).
  QString RegistryFile = QStringLiteral("registry.ini");
  // [Tickets] Directory; empty = the data directory.
  QString TicketsDirectory;
  // [Tickets] BuiltinCode: a code accepted every time for 10 coins; empty = none.
  QString BuiltinTicketCode = QStringLiteral("5820367253085");
  // [Orders] KeyFile: the key card numbers are sealed with.
  QString OrderKeyFile = QStringLiteral("orders.key");
  // [Network] KeepAliveMs: how often each connection gets its idle turn.
  static constexpr int MinKeepAliveMs = 20;
  static constexpr int MaxKeepAliveMs = 5000;
  int KeepAliveMs = 200;
  // [Limits]; each a whole number from 1 (0 for AccountsPerAddressPerHour) to MaxLimit.
  static constexpr int MaxLimit = 1000000;
  LoginLimits Limits;
  // [Limits] PageBytesPerPage, ContentBytesPerRoom (each 0 to MaxContentBytes) and
  // EventBytesPerRoom (0 to MaxEventBytes): what a room keeps for joiners.
  RoomContentLimits RoomContent;
  // [Admin] MetricsListen: "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6) where the metrics
  // and the health check are served; Port 0 (the empty default): not served.
  struct ListenAt {
    QString Address;
    int Port = 0;
  };
  ListenAt MetricsListen;
  static std::optional<ListenAt> ParseListenAt(const QString& text);
  // [Limits] FriendRequestsPerAccount: requests kept for a user off line, one per requester;
  // past it a new requester is refused. 0 keeps none.
  int FriendRequestsPerAccount = 100;
  // [Limits] QueuedStoreRequests: requests the store thread's queue holds; later ones wait
  // in the loop, in order, with their connections suspended.
  int QueuedStoreRequests = 64;
  // [Limits] QueuedClusterEvents: cluster events the link holds unsent; a client publishing
  // past it is suspended until the link has sent enough, nothing is dropped.
  int QueuedClusterEvents = 256;
  // [Limits] QueuedBytesPerConnection, HoldBackSendersAboveBytes, ResumeSendersBelowBytes:
  // what may wait for one client, each under the one before.
  QueueLimits Queues;
  // [Database] as the last load read it (the server reads it again at each start).
  DatabaseSettings Database;
  // [Cluster], read the same way.
  ClusterSettings Cluster;

  // The messages of the last load that start-up must not go past (each is also among the
  // messages LoadSettings returns). Their settings keep the defaults.
  QStringList Refused;

  // Reads [ServerType], [Registry], [Tickets], [Orders], [Network], [Limits], [Admin], [Database] and [Cluster]
  // from path; a missing file keeps every default. Each malformed value keeps its default and
  // gives one message naming the file, the key and its line, which is also written to
  // standard error; a refused one is also listed in Refused. Unknown sections and keys give
  // one message each too. Returns the messages.
  QStringList LoadSettings(const QString& path);

  // Absolute paths of the price store and of the tickets folder, relative ones taken from
  // dataDir (the server's working directory once it runs).
  QString RegistryPath(const QString& dataDir) const;
  QString TicketsPath(const QString& dataDir) const;

  // Rooms and user records to create: in ServerMode::Package connections div 2 and connections,
  // capped at the tables' 25 and 50; in every other mode 25 and 50.
  ServerCapacity Capacity() const;

  static QString TypeName(ServerMode t);

 private:
  void FirstActivation(QObject* sender);

  ActivationHooks* owner_;
  ActivationHooks::Handler kept_;
};

}  // namespace zul::settings
