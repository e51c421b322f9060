#pragma once
// Who is on line: the server status, login notices, the user-list packet, the account
// directory, invitations and the operator's system message. Main thread only.
#include <cstdint>
#include <string>

#include "common/Bytes.h"
#include "settings/ServerSettings.h"
#include "state/OnlineUser.h"
#include "state/Room.h"
#include "state/ServerState.h"

namespace zul::server {

class AccountStoreThread;

class Presence {
 public:
  Presence(state::ServerState& state, settings::ServerMode mode, const AccountStoreThread& accounts)
      : state_(state), mode_(mode), accounts_(accounts) {}

  void BroadcastServerStatus();
  void BroadcastPresence(uint8_t command, state::OnlineUser& user);
  void BuildUserListPacket();
  void SendUserListPacket(state::OnlineUser& user);
  void SendAllUsers(state::OnlineUser& user);
  void SendInvitation(state::Room* room, const std::string& targetId, uint8_t value,
                      const std::string& senderId);
  // False, and sent to nobody, when the text holds a byte below 0x20: it would show as
  // lines of its own at every client.
  bool SendSystemMessage(const std::string& text);

 private:
  state::ServerState& state_;
  settings::ServerMode mode_;
  const AccountStoreThread& accounts_;
  SharedBytes userList_;  // null until built
};

}  // namespace zul::server
