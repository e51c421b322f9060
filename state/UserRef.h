#pragma once
// A connection's current-user cell. Room member lists and the online list hold references
// to it, not to the user record: once the connection lets go (User := nullptr) every such
// reference reads nil. The cell lives as long as anyone holds a reference.
#include <memory>

namespace zul::state {

struct OnlineUser;

struct UserCell {
  OnlineUser* User = nullptr;
};
using UserRef = std::shared_ptr<UserCell>;

inline OnlineUser* Follow(const UserRef& ref) { return ref ? ref->User : nullptr; }

}  // namespace zul::state
