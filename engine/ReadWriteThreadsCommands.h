#pragma once
// The command handlers the execute step dispatches to (UI thread). Each returns true when
// the record was consumed (handed to queues or a room), false when it is released.
#include "engine/ReadWriteThreads.h"

namespace zul {

// Login and account commands.
bool HandleLogin(TMyReadThread& c, TransactionMessage& m);
bool HandleLogoff(TMyReadThread& c, TransactionMessage& m);
bool HandleCheckId(TMyReadThread& c, TransactionMessage& m);
bool HandleCreateAccount(TMyReadThread& c, TransactionMessage& m);
bool HandleBalanceQuery(TMyReadThread& c, TransactionMessage& m);
bool HandleOnlineList(TMyReadThread& c, TransactionMessage& m);
bool HandleUserDirectory(TMyReadThread& c, TransactionMessage& m);
bool HandleResellerLogin(TMyReadThread& c, TransactionMessage& m);
bool HandleResellerSettings(TMyReadThread& c, TransactionMessage& m);

// Room and relay commands; `Room` dispatches every code of that group.
bool HandleRoomCommand(TMyReadThread& c, const MessagePtr& m);
bool IsRoomCommand(uint8_t command);

}  // namespace zul
