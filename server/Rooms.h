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

class Rooms {
 public:
  Rooms(state::ServerState& state, MessageLog& log, ServerEvents& events, Presence& presence)
      : state_(state), log_(log), events_(events), presence_(presence) {}

  // 0, or why not: 1 no free room.
  int MakeRoom(const std::string& title, state::OnlineUser& user, uint8_t capacity,
               const std::string& password, uint8_t kind, uint8_t hostPays);
  // Enters the room the user's RoomNo names with the user's Password. 0, or why not:
  // 1 full, 2 wrong password, 3 no such room, 4 number below 1, 6 no balance.
  int EnterRoom(state::OnlineUser& user);
  void SendRoomState(state::OnlineUser& user, uint8_t command);
  void SendRoomPreview(state::OnlineUser& user, uint8_t roomNo);
  void SendCurrentPage(state::OnlineUser& user);
  void UpdateRoomList();
  void BroadcastRoomList();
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
