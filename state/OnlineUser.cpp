#include "state/OnlineUser.h"

#include "common/Tick.h"
#include "state/Outbox.h"

namespace zul::state {

void OnlineUser::ResetForLogin() {
  ResellerID.clear();
  Friends.clear();  // the service mode fills them from the account
  VideoBase = 1;
  RoomNo = 0;
  LobbyMediaOff = 0;
  SentBytes = 0;
  ReadBytes = 0;
  SentLastSecond = 0;
  ReadLastSecond = 0;
  ReleaseQueues(*this);
  CheckTick = TickNow();
}

}  // namespace zul::state
