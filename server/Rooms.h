#pragma once
// A room's life: making, entering, leaving and closing rooms, what a member is sent on
// entering, and the room list every client is sent when one of them changes. The charge of a
// leaver is Billing's. Main thread only.
#include <cstdint>
#include <string>

#include "common/Bytes.h"
#include "state/OnlineUser.h"
#include "state/Room.h"
#include "state/ServerState.h"

namespace zul::server {

class Billing;
class MessageLog;
class Presence;
class ServerEvents;

// Why a make-room or an enter-room failed; the value is the reason byte the client is sent.
enum class MakeResult : uint8_t { Made = 0, NoFreeRoom = 1 };
enum class EnterResult : uint8_t {
  Entered = 0,
  Full = 1,
  WrongPassword = 2,
  NoSuchRoom = 3,
  NumberBelowOne = 4,
  NoBalance = 6,
};

class Rooms {
 public:
  Rooms(state::ServerState& state, MessageLog& log, ServerEvents& events, Presence& presence,
        Billing& billing)
      : state_(state), log_(log), events_(events), presence_(presence), billing_(billing) {}

  // One room at a time: making or entering a room leaves the one the user is in first. Every
  // client is sent the room list afterwards: after any make, and after an enter that went
  // through or left a room.
  MakeResult MakeRoom(const std::string& title, state::OnlineUser& user, uint8_t capacity,
               const std::string& password, uint8_t kind, uint8_t hostPays);
  EnterResult EnterRoom(state::OnlineUser& user, int32_t roomNo, const std::string& password);

  // The user leaves its room, charged for its time; false when it is in none. The room list
  // is not rebuilt (the caller takes several out, then announces the last).
  bool ExitRoom(state::OnlineUser& user);
  // ExitRoom, and when it went through: the log line and the new room list for everybody.
  // The 125 reply with the balance is the caller's, once the charge is stored
  // (Billing::CoinWritesPending).
  bool ExitAndAnnounce(state::OnlineUser& user);
  // A user who holds a room number leaves it without a word to itself; everybody is sent the
  // new room list.
  void TakeOut(state::OnlineUser& user);
  // Every member is told the room closed, and the room goes back to the free ones.
  void CloseRoom(state::Room& room);
  // A member changed the room's title, password or capacity; every client's list shows it.
  void ChangeSettings(state::Room& room, const std::string& title, const std::string& password,
                      uint8_t capacity);

  void SendRoomState(state::OnlineUser& user, uint8_t command);
  void SendRoomPreview(state::OnlineUser& user, uint8_t roomNo);
  void SendCurrentPage(state::OnlineUser& user);
  void UpdateRoomList();
  void BroadcastRoomList();
  // Both, for a change every client's room list must show.
  void RefreshRoomList();
  void SendRoomList(state::OnlineUser& user);
  const SharedBytes& RoomListText() const { return roomList_; }

 private:
  MakeResult MakeFreeRoom(const std::string& title, state::OnlineUser& user, uint8_t capacity,
                          const std::string& password, uint8_t kind, uint8_t hostPays);
  EnterResult EnterNamedRoom(state::OnlineUser& user);
  // Leaves the user's room, if any, before it makes or enters one; true when it left one.
  bool LeaveCurrentRoom(state::OnlineUser& user);
  void CloseBooks(state::Room& room);
  void HandRolesOn(state::OnlineUser& user, state::Room& room);
  // A member's seat and place in the room go; the last one closes it, the paying host of a
  // host-paying room ends it for all, otherwise the others are told.
  void LeaveMembers(state::OnlineUser& user, state::Room& room);
  protocol::MessagePtr RoomListMessage() const;

  state::ServerState& state_;
  MessageLog& log_;
  ServerEvents& events_;
  Presence& presence_;
  Billing& billing_;
  SharedBytes roomList_ = std::make_shared<const Bytes>();
};

}  // namespace zul::server
