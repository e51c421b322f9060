#pragma once
// Making and entering rooms, what a member is sent on entering, and the room list.
// Main thread only.
#include <cstdint>
#include <string>

#include "common/Bytes.h"
#include "state/OnlineUser.h"
#include "state/Room.h"
#include "state/ServerState.h"

namespace zul::server {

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
  Rooms(state::ServerState& state, MessageLog& log, ServerEvents& events, Presence& presence)
      : state_(state), log_(log), events_(events), presence_(presence) {}

  MakeResult MakeRoom(const std::string& title, state::OnlineUser& user, uint8_t capacity,
               const std::string& password, uint8_t kind, uint8_t hostPays);
  // Enters the room the user's RoomNo names with the user's Password.
  EnterResult EnterRoom(state::OnlineUser& user);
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
  protocol::MessagePtr RoomListMessage() const;

  state::ServerState& state_;
  MessageLog& log_;
  ServerEvents& events_;
  Presence& presence_;
  SharedBytes roomList_ = std::make_shared<const Bytes>();
};

}  // namespace zul::server
