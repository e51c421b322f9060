#include "handlers/CommandTable.h"

#include <algorithm>
#include <array>
#include <exception>

#include "handlers/Handlers.h"
#include "handlers/StoreRequest.h"
#include "handlers/RoomMembers.h"
#include "protocol/Codes.h"
#include "server/AccountStoreThread.h"
#include "server/MessageLog.h"
#include "state/OnlineUser.h"
#include "state/ServerState.h"

namespace zul::handlers {

using namespace zul::protocol;

namespace {

struct Entry {
  Handler Run = nullptr;
  // Acts inside the sender's room: only a member of it may send this.
  bool InRoom = false;
};

using Table = std::array<Entry, 256>;

Table BuildTable() {
  Table t{};
  auto set = [&](uint8_t code, Handler h, bool inRoom = false) { t[code] = {h, inRoom}; };
  set(CMD_LOGIN, Login);
  set(CMD_LOGOFF, Logoff);
  set(CMD_CHECK_ID, CheckId);
  set(CMD_CREATE_ACCOUNT, CreateAccount);
  set(CMD_BALANCE_QUERY, BalanceQuery);
  set(CMD_ONLINE_LIST, OnlineList);
  set(CMD_USER_DIRECTORY, UserDirectory);
  set(CMD_REDEEM_TICKET, RedeemTicket);
  set(CMD_CREDIT_ORDER, CreditOrder);
  set(CMD_RESELLER_LOGIN, ResellerLogin);
  set(CMD_RESELLER_SETTINGS, ResellerSettings);
  set(CMD_KEEP_ALIVE, KeepAlive);
  set(CMD_VIDEO_BASE, VideoBase);
  set(CMD_PRESENCE, PresenceState);
  set(CMD_ADD_FRIEND, AddFriend);
  set(CMD_DELETE_FRIEND, DeleteFriend);
  set(CMD_SET_NICKNAME, SetNickname);
  set(CMD_FRIEND_REQUEST, AskFriend);
  set(CMD_TEXT_MESSAGE, TextMessage);

  set(CMD_MAKE_ROOM, MakeRoom);
  set(CMD_ENTER_ROOM, EnterRoom);
  set(CMD_EXIT_ROOM, ExitRoom);
  set(CMD_ROOM_LIST, RoomList);
  set(CMD_ROOM_PREVIEW, RoomPreview);
  set(CMD_INVITE, Invite);
  set(CMD_INVITE_ALT, Invite);
  set(CMD_ROOM_SETTINGS, RoomSettings, true);
  set(CMD_SET_FLOOR, SetRole, true);
  set(CMD_SET_PRESENTER, SetRole, true);
  set(CMD_SET_HOST, SetRole, true);

  set(CMD_ROOM_CHAT, Chat, true);
  set(CMD_ROOM_SIGNAL, RoomSignal, true);
  set(CMD_ROOM_BLOCK, RoomBlock, true);
  set(CMD_VIDEO_SLOT, VideoSlot, true);
  set(CMD_CLEAR_PAGES, ClearPages, true);
  for (int c = CMD_ROOM_EVENT_FIRST; c <= CMD_ROOM_EVENT_TEXT; ++c) set(uint8_t(c), RoomEvent, true);
  for (int c = CMD_PAGE_DATA_FIRST; c <= CMD_PAGE_DATA_LAST; ++c) set(uint8_t(c), PageFrame, true);
  for (int c = CMD_MEDIA_FIRST; c <= CMD_MEDIA_VIDEO; ++c) set(uint8_t(c), MediaFrame, true);
  return t;
}

const Table& Commands() {
  static const Table table = BuildTable();
  return table;
}

}  // namespace

bool Execute(server::Services& services, state::Session& session, const MessagePtr& m) {
  const Entry& entry = Commands()[m->Command];
  if (!entry.Run) return false;
  if (entry.InRoom && !SenderIsMember(services, session)) return false;
  try {
    const uint64_t posted = services.Accounts.Posted();
    const bool idleTurn = entry.Run(services, session, m);
    // Store work the command posted without waiting for it (a room left and charged) is done
    // before the connection goes on.
    if (services.Accounts.Posted() != posted && !session.Suspended())
      AfterPostedWork(services, session, m->Command);
    return idleTurn;
  } catch (const std::exception& e) {
    services.Log.AddLog("Command " + std::to_string(m->Command) + " failed : " + e.what());
    throw;
  } catch (...) {
    services.Log.AddLog("Command " + std::to_string(m->Command) + " failed");
    throw;
  }
}

}  // namespace zul::handlers
