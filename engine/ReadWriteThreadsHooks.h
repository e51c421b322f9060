#pragma once
// The server operations a connection invokes, bound by the listener per server type.
// An empty hook is unbound and skipped by the connection.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/ServerStateTypes.h"

namespace zul {

struct TConnectionHooks {
  std::function<void(const std::string&)> AddLog;
  std::function<void()> BroadcastServerStatus;
  std::function<int(const std::string& title, TArxUser& user, uint8_t capacity,
                    const std::string& password, uint8_t kind, uint8_t hostPays)>
      MakeRoom;
  std::function<int(TArxUser&)> EnterRoom;
  std::function<void(TArxUser&, uint8_t roomNo)> SendRoomPreview;
  std::function<bool(TArxUser&)> ExitRoom;
  std::function<void()> UpdateRoomList;
  std::function<void()> BroadcastRoomList;
  std::function<void(TArxUser&)> SendRoomList;
  std::function<void(const SlotRef&)> DeleteUser;
  std::function<void(TArxRoom* room, const std::string& targetId, uint8_t value,
                     const std::string& senderId)>
      SendInvitation;
  std::function<void(uint8_t command, TArxUser&)> SendToFriends;
  std::function<void(TArxUser&)> SendAllUsers;

  // Friend operations: bound for the service type only.
  std::function<void(TArxUser&)> SendFriendList;
  std::function<std::vector<std::string>(uint8_t command, TArxUser&)> NotifyFriends;
  std::function<void(TArxUser&)> SendOnlineFriends;
  std::function<void(TArxUser&)> SendPendingRequests;
  std::function<bool(TArxUser&, const std::string& targetId)> DeliverFriendRequest;
  std::function<void(TArxUser&, const std::string& targetId)> StoreFriendRequest;
  std::function<void(const std::string& targetId, const std::string& friendId,
                     const std::string& entry)>
      NotifyFriendAdded;
  std::function<void(TArxUser&, const std::string& friendId)> NotifyFriendDeleted;
  std::function<void(uint8_t command, TArxUser&, const std::string& newNick)> ChangeNickName;
};

// Calls a hook when it is bound; an unbound hook yields a default result.
template <typename Hook, typename... Args>
auto CallHook(const Hook& hook, Args&&... args) {
  using R = decltype(hook(std::forward<Args>(args)...));
  if (!hook) return R();
  return hook(std::forward<Args>(args)...);
}

}  // namespace zul
