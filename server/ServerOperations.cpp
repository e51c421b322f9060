#include "server/ServerOperations.h"

#include "server/ServerUnit.h"

namespace zul {

void TServerOperations::BindHooks(TConnectionHooks& h, VC_TYPE type) {
  h.AddLog = [this](const std::string& t) { Form.AddLog(t); };
  h.BroadcastServerStatus = [this] { Presence.BroadcastServerStatus(); };
  h.MakeRoom = [this](const std::string& title, TArxUser& u, uint8_t cap,
                      const std::string& pw, uint8_t kind, uint8_t hostPays) {
    return Rooms.MakeRoom(title, u, cap, pw, kind, hostPays);
  };
  h.EnterRoom = [this](TArxUser& u) { return Rooms.EnterRoom(u); };
  h.SendRoomPreview = [this](TArxUser& u, uint8_t n) { Rooms.SendRoomPreview(u, n); };
  h.ExitRoom = [this](TArxUser& u) { return Departure.ExitRoom(u); };
  h.UpdateRoomList = [this] { Rooms.UpdateRoomList(); };
  h.BroadcastRoomList = [this] { Rooms.BroadcastRoomList(); };
  h.SendRoomList = [this](TArxUser& u) { Rooms.SendRoomList(u); };
  h.DeleteUser = [this](const SlotRef& f) { Departure.DeleteUser(f); };
  h.SendInvitation = [this](TArxRoom* r, const std::string& t, uint8_t v, const std::string& s) {
    Presence.SendInvitation(r, t, v, s);
  };
  // Friend operations, including SendToFriends, are served by the friends component,
  // which this server does not have yet: their hooks stay unbound.
  if (type != ZUL_SERVICE) h.SendAllUsers = [this](TArxUser& u) { Presence.SendAllUsers(u); };
}

}  // namespace zul
