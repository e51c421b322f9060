#pragma once
// The operator's operations on the running server, typed, in the main thread: its status,
// the rooms and users on line, ending a user's connection, the system message, the view's
// lines, the traffic samples and the prices; the store operations beside them. The control
// socket serves these; a figure the status shows is read here and nowhere else.
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Money.h"
#include "server/KeptTicketBatch.h"
#include "settings/ServerSettings.h"

namespace zul::server {

class MessageLog;
class StoreOperations;
class TrafficHistory;
struct Services;
struct TrafficSample;

struct ServerStatus {
  settings::ServerMode Mode = settings::ServerMode::Package;
  bool Listening = false;
  QString Address;  // "*:25002", "127.0.0.1:25002"; empty while stopped
  int64_t UptimeSeconds = 0;
  int RoomsInUse = 0;
  int RoomCount = 0;
  int UsersOnline = 0;
  int UserCount = 0;
  int Connections = 0;  // logged in or not
  int64_t BytesRead = 0;
  int64_t BytesSent = 0;
  QString Store;    // which account store, and whether it is open
  QString Upgrade;  // what the version check did
};

struct RoomRow {
  int Number = 0;
  int Kind = 0;  // the price index: audio chat, audio conference, video chat, video conference
  int Members = 0;
  int Capacity = 0;
  bool Locked = false;
  bool HostPays = false;
  std::string Host;
  std::string Title;
  std::chrono::system_clock::time_point Created;
};

struct UserRow {
  std::string Id;
  int RoomNo = 0;  // 0: the lobby
  int64_t KbpsToClient = 0;
  int64_t KbpsFromClient = 0;
  std::string Address;
  std::chrono::system_clock::time_point Since;
  Money Balance = 0;
};

class ServerOperations {
 public:
  // What only the composition root knows: the listener, the store state, the upgrade; how to
  // reload and stop.
  struct Hooks {
    std::function<void(ServerStatus&)> Status;
    std::function<void()> Reload;
    std::function<void()> Stop;
  };

  ServerOperations(Services& services, TrafficHistory& traffic, StoreOperations& stores, Hooks hooks);

  ServerStatus Status() const;
  // Rooms in use, by number.
  std::vector<RoomRow> Rooms() const;
  // Users on line, in id order.
  std::vector<UserRow> Users() const;
  // Ends the connection of the user on line under `id` (letter case ignored) as a disconnect
  // would, charging its time; false, and nothing done, when nobody is.
  bool Kick(const std::string& id);
  // Who a system message goes to: the users on line here, or, in cluster mode, on every
  // instance (each sends it to its own users).
  enum class Reach { ThisInstance, EveryInstance };
  // The window's rules; the refusal, empty when the message went to everybody on line.
  QString SendSystemMessage(const QString& memo, Reach reach = Reach::ThisInstance);
  // The same for the window's bytes, already made from its memo (SystemMessageBytes).
  QString SendSystemBytes(const std::string& text, Reach reach = Reach::ThisInstance);
  // Cluster mode: a message may go to every instance.
  bool Clustered() const;
  const QStringList& LogLines() const;
  MessageLog& Log();
  const std::vector<TrafficSample>& TrafficSamples() const;
  const std::array<Money, 4>& Prices() const;
  settings::ServerMode Mode() const;
  StoreOperations& Stores() { return stores_; }
  // The control socket's batch of refill codes not yet approved (the window has its own).
  KeptTicketBatch& PendingTickets() { return pending_; }

  void Reload();
  void Stop();

 private:
  Services& services_;
  TrafficHistory& traffic_;
  StoreOperations& stores_;
  Hooks hooks_;
  KeptTicketBatch pending_{stores_};
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace zul::server
