/*
 * Builds the frames that tell clients who is on line and queues them, either as one frame shared
 * by everyone or as a message made for a single user. The user list is the one packet kept between
 * calls: SendUserListPacket sends whatever BuildUserListPacket last made, and nothing before the
 * first build, so it must be rebuilt when the set of online users changes.
 */
#include "server/Presence.h"

#include "common/Bytes.h"
#include "common/LineText.h"
#include "protocol/Codes.h"
#include "protocol/ServerMessageEncoder.h"
#include "protocol/ServerMessages.h"
#include "server/AccountStoreThread.h"
#include "state/Outbox.h"
#include "state/ServerState.h"

namespace zul::server {

using namespace zul::protocol;
using namespace zul::state;

namespace {

constexpr size_t UserListCapacity = 10000;

// One immutable frame queued for every online user, by `queue` (QueueSend or QueueLatest).
void QueueToEveryone(state::ServerState& state, uint8_t command, Bytes frame,
                     void (*queue)(OnlineUser&, MessagePtr) = QueueSend) {
  const auto shared = std::make_shared<const Bytes>(std::move(frame));
  state.ForEachOnline([&](OnlineUser& u) { queue(u, WholeFrameMessage(command, shared)); });
}

}  // namespace

void Presence::BroadcastServerStatus() {
  // Byte 0 is the command and bytes 1 to 4 stay zero; two 32-bit figures follow at 5 and 9.
  Bytes frame(13, 0);
  frame[0] = MSG_SERVER_STATUS;
  StoreI32(&frame[5], static_cast<int32_t>(state_.OnlineUsers.size()));
  // The last figure depends on the mode: thousands of bytes for IdcPackage, the lobby count
  // otherwise.
  const int64_t third =
      mode_ == settings::ServerMode::IdcPackage ? state_.TotalBytes / 1000 : state_.LobbyCount;
  StoreI32(&frame[9], static_cast<int32_t>(third));
  // Only the latest figures matter to a client that is behind.
  QueueToEveryone(state_, MSG_SERVER_STATUS, std::move(frame), QueueLatest);
}

void Presence::BroadcastPresence(uint8_t command, OnlineUser& user) {
  // The same n is the length byte and bounds the copy, so the two agree.
  const auto n = static_cast<uint8_t>(user.UserID.size());
  Bytes b{command, n};
  b.insert(b.end(), user.UserID.begin(), user.UserID.begin() + n);
  QueueToEveryone(state_, command, std::move(b));
}

void Presence::BuildUserListPacket() {
  Bytes b{MSG_ONLINE_USERS, 0, 0, static_cast<uint8_t>(state_.OnlineUsers.size())};
  bool full = false;
  state_.ForEachOnline([&](const OnlineUser& u) {
    const auto m = static_cast<uint8_t>(u.UserID.size());
    // The packet keeps to its 10,000-byte buffer: the first entry that does not fit ends it.
    if (full || b.size() + 1 + m > UserListCapacity) {
      // Returning ends only this user's visit; the flag keeps a later, shorter id from slipping
      // in.
      full = true;
      return;
    }
    b.push_back(m);
    b.insert(b.end(), u.UserID.begin(), u.UserID.begin() + m);
  });
  // The length leaves out the command and itself: one user "abc" makes 8 bytes, so 5 is stored.
  StoreU16(&b[1], static_cast<uint16_t>(b.size() - 3));
  // A new object replaces the old one, which queued messages may still share.
  userList_ = std::make_shared<const Bytes>(std::move(b));
}

void Presence::SendUserListPacket(OnlineUser& user) {
  if (userList_ && !userList_->empty()) QueueSend(user, WholeFrameMessage(MSG_ONLINE_USERS, userList_));
}

void Presence::SendAllUsers(OnlineUser& user) {
  if (mode_ != settings::ServerMode::Package && mode_ != settings::ServerMode::IdcPackage) return;
  QueueSend(user, LineListMessage(MSG_USER_DIRECTORY, accounts_.Directory()));
}

void Presence::SendInvitation(Room* room, const std::string& targetId, uint8_t value,
                              const std::string& senderId) {
  OnlineUser* target = state_.WalkOnline(targetId);
  if (!target) return;
  // Without a room the invitation carries an empty password.
  QueueSend(*target, InvitationMessage(value, senderId, room ? room->Password : std::string()));
}

bool Presence::SendSystemMessage(const std::string& text) {
  // A message body: its CR LF line breaks stay, nothing else below 0x20 does.
  if (HasControlBytesBesideLineBreaks(text)) return false;
  // Each message names its recipient, so no frame can be shared here.
  state_.ForEachOnline(
      [&](OnlineUser& u) { QueueSend(u, PrivateTextMessage("system", u.UserID, text)); });
  return true;
}

}  // namespace zul::server
