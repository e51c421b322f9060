#pragma once
// One login (141), its steps in the order they run. The connection is suspended from the
// look-up to the last step, so every later byte it sent waits; the other connections go on.
// A step runs in the main thread and hands over to the next by name; the crossings to
// another thread are ThenStore (the store thread), ThenCheckPassword (a password worker)
// and ThenLater (the throttle's timer), each coming back to the main thread.
//
//   Start          checks that need nothing stored: a showable id, not on line already, the
//                  client's version
//   Throttled      -> the throttle's timer while the address's logins under way put it past
//                  its limit; an address past it on its own failures is refused late
//   LookUp         -> store thread: the stored hash
//   AfterLookUp    an unknown id is refused
//   WaitForRate    -> the throttle's timer while the server-wide rate of checks is used up
//   CheckPassword  -> a password worker: argon2id
//   WaitForClusterRoom  while the cluster link is full (its notices are to go there)
//   Keep           -> store thread: a better hash kept, the account read, the friend requests
//                  taken; in cluster mode with the session row claimed, in one transaction
//   Finish         the user record, the replies, the notices and the friend fan-out, in one
//                  step, so nothing another user sends comes between them
#include <memory>

#include "handlers/Handlers.h"
#include "handlers/StoreRequest.h"
#include "protocol/Requests.h"

namespace zul::handlers {

struct LoginOutcome;

class LoginFlow : public std::enable_shared_from_this<LoginFlow> {
 public:
  static Handled Start(server::Services& s, state::Session& session, const protocol::MessagePtr& m);

 private:
  LoginFlow(server::Services& s, state::Session& session, protocol::MessagePtr m);

  bool PassesChecks();
  Handed Throttled();
  void LookUp();
  Handed AfterLookUp();
  Handed WaitForRate();
  Handed CheckPassword();
  Handed WaitForClusterRoom();
  Handed Keep();
  Handed Finish();

  // What Finish is made of.
  bool MayGoOn();
  state::OnlineUser& TakeUserRecord();
  void ListOnline(state::OnlineUser& u);
  void Announce(state::OnlineUser& u, const std::string& friendLines);

  // Refusals.
  bool AlreadyUsed(bool elsewhere);
  void Refuse(uint8_t reason);
  Handed RefuseTry();

  int Command() const { return m_->Command; }

  server::Services& s_;
  state::Session& session_;
  const protocol::MessagePtr m_;
  const protocol::LoginRequest login_;
  const std::shared_ptr<LoginOutcome> outcome_;
  bool heldBack_ = false;  // waited for the address's logins under way (counted once)
};

}  // namespace zul::handlers
