#pragma once
// The main form's server operations, in three parts: rooms (making, entering, the room
// list), presence (status, online users, invitations, system messages) and departure
// (leaving, charging, closing rooms, forgetting a user). All run in the UI thread.
#include <array>
#include <cstdint>
#include <string>

#include "distribution/VCType.h"
#include "engine/ReadWriteThreadsHooks.h"
#include "server/ServerStateTypes.h"

namespace zul {

class TDazuvAvadodeForm;
class TServerOperations;

class TRoomBook {
 public:
  explicit TRoomBook(TServerOperations& ops) : ops_(ops) {}
  int MakeRoom(const std::string& title, TArxUser& user, uint8_t capacity,
               const std::string& password, uint8_t kind, uint8_t hostPays);
  int EnterRoom(TArxUser& user);
  void SendRoomState(TArxUser& user, uint8_t command);
  void SendRoomPreview(TArxUser& user, uint8_t roomNo);
  void SendCurrentPage(TArxUser& user);
  void UpdateRoomList();
  void BroadcastRoomList();
  void SendRoomList(TArxUser& user);
  const SharedBytes& RoomListText() const { return roomList_; }

 private:
  MessagePtr RoomListMessage() const;
  TServerOperations& ops_;
  SharedBytes roomList_ = std::make_shared<const Bytes>();
};

class TPresence {
 public:
  explicit TPresence(TServerOperations& ops) : ops_(ops) {}
  void BroadcastServerStatus();
  void BroadcastPresence(uint8_t command, TArxUser& user);
  void BuildUserListPacket();
  void SendUserListPacket(TArxUser& user);
  void SendAllUsers(TArxUser& user);
  void SendInvitation(TArxRoom* room, const std::string& targetId, uint8_t value,
                      const std::string& senderId);
  void SendSystemMessage(const std::string& text);
  const SharedBytes& UserListPacket() const { return userList_; }

 private:
  TServerOperations& ops_;
  SharedBytes userList_;  // null until built
};

class TDeparture {
 public:
  explicit TDeparture(TServerOperations& ops) : ops_(ops) {}
  bool ExitRoom(TArxUser& user);
  void CloseRoom(TArxRoom& room);
  void SetPrices(float aChat, float aConference, float vChat, float vConference);
  void DeleteUser(const SlotRef& field);

 private:
  void CloseBooks(TArxRoom& room);
  Money Charge(TArxUser& user, TArxRoom& room, uint32_t now);
  TServerOperations& ops_;
};

class TServerOperations {
 public:
  explicit TServerOperations(TDazuvAvadodeForm& form)
      : Form(form), Rooms(*this), Presence(*this), Departure(*this) {}
  TServerOperations(const TServerOperations&) = delete;
  TServerOperations& operator=(const TServerOperations&) = delete;

  // The listener's binding of a new connection's hooks, by server type.
  void BindHooks(TConnectionHooks& hooks, VC_TYPE type);
  void BroadcastServerStatus() { Presence.BroadcastServerStatus(); }

  TDazuvAvadodeForm& Form;
  TRoomBook Rooms;
  TPresence Presence;
  TDeparture Departure;
};

}  // namespace zul
