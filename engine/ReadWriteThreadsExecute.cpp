/*
 * Routes a parsed message to the handler for its command. ProcessStep calls ExecuteMessage in the
 * UI thread; a handler's failure is logged with the command number and then passed on.
 */
#include <exception>

#include "engine/Commands.h"
#include "engine/ReadWriteThreadsCommands.h"
#include "server/ServerContext.h"

namespace zul {
namespace {

// Room commands get the pointer rather than the reference, so the record can be kept in queues.
bool Dispatch(TMyReadThread& c, const MessagePtr& record) {
  TransactionMessage& m = *record;
  switch (m.Command) {
    case CMD_LOGIN: return HandleLogin(c, m);
    case CMD_LOGOFF: return HandleLogoff(c, m);
    case CMD_CHECK_ID: return HandleCheckId(c, m);
    case CMD_CREATE_ACCOUNT: return HandleCreateAccount(c, m);
    case CMD_BALANCE_QUERY: return HandleBalanceQuery(c, m);
    case CMD_ONLINE_LIST: return HandleOnlineList(c, m);
    case CMD_USER_DIRECTORY: return HandleUserDirectory(c, m);
    case CMD_RESELLER_LOGIN: return HandleResellerLogin(c, m);
    case CMD_RESELLER_SETTINGS: return HandleResellerSettings(c, m);
    default:
      if (IsRoomCommand(m.Command)) return HandleRoomCommand(c, record);
      return false;  // no effect, or a command of a group not served here
  }
}

}  // namespace

void TMyReadThread::ExecuteMessage() {
  // Moving it out leaves CurrentMessage null, so the record is not executed twice.
  MessagePtr m = std::move(CurrentMessage);
  if (!m) return;
  bool consumed = false;
  try {
    consumed = Dispatch(*this, m);
  } catch (const std::exception& e) {
    server_.AddLog("Command " + std::to_string(m->Command) + " failed : " + e.what());
    throw;
  } catch (...) {
    server_.AddLog("Command " + std::to_string(m->Command) + " failed");
    throw;
  }
  // IdleCheck may clear Send, so a handler with a reply to deliver must return false.
  if (consumed) IdleCheck();
}

}  // namespace zul
