/*
 * Turns the raw bytes a fake session was sent into frames that tests can search and failures can
 * print. CutFrames splits a buffer into a code and a body for each message; ReceivedList then
 * answers questions about codes over the collected items. The stream operators build on each
 * other, from list to item to way and message name, so that a failed expectation shows the whole
 * traffic in readable form.
 */
#include "ServerMessages.h"

#include <algorithm>
#include <map>

#include "protocol/Codes.h"
#include "protocol/Commands.h"

namespace zul::test {

using namespace zul::protocol;

namespace {

// The messages only the server sends; the others are relayed commands under their own name.
const std::map<int, const char*>& ServerOnlyNames() {
  // Built once, at the first call, and shared by all later ones.
  static const std::map<int, const char*> names = {
      {MSG_LOGIN_OK, "login ok"}, {MSG_ROOM_MADE, "room made"},
      {MSG_ROOM_STATE, "room state"}, {MSG_ROOM_LIST, "room list"},
      {MSG_MEMBER_LEFT, "member left"}, {MSG_LOGIN_FAILED, "login failed"},
      {MSG_ALREADY_USED, "already used"}, {MSG_ROOM_PREVIEW, "room preview"},
      {MSG_MEMBER_JOINED, "member joined"}, {MSG_KEEP_ALIVE, "keep-alive"},
      {MSG_ENTER_FAILED, "enter failed"}, {MSG_LEFT_ROOM, "left room"},
      {MSG_MAKE_FAILED, "make failed"}, {MSG_USER_LOGGED_IN, "user logged in"},
      {MSG_ONLINE_USERS, "online users"}, {MSG_USER_DIRECTORY, "user directory"},
      {MSG_PAGE_ACK, "page ack"}, {MSG_BAD_VERSION, "bad version"},
      {MSG_ROOM_SETTINGS_SET, "room settings set"}, {MSG_FRIEND_LIST, "friend list"},
      {MSG_FRIEND_ADDED, "friend added"}, {MSG_FRIEND_DELETED, "friend deleted"},
      {MSG_FRIEND_FAILED, "friend failed"}, {MSG_NICKNAME_CHANGED, "nickname changed"},
      {MSG_INVITATION, "invitation"}, {MSG_NICKNAME_SET, "nickname set"},
      {MSG_FRIEND_ONLINE, "friend online"}, {MSG_FRIEND_OFFLINE, "friend offline"},
      {MSG_ONLINE_FRIENDS, "online friends"}, {MSG_FRIEND_REQUEST, "friend request"},
      {MSG_PRESENCE, "presence"}, {MSG_ROOM_CLOSED, "room closed"},
      {MSG_RUNNING_COST, "running cost"}, {MSG_ID_FREE, "id free"},
      {MSG_ID_TAKEN, "id taken"}, {MSG_ACCOUNT_CREATED, "account created"},
      {MSG_ACCOUNT_REFUSED, "account refused"}, {MSG_BALANCE, "balance"},
      {MSG_BALANCE_INFO, "balance info"}, {MSG_ONLINE_LIST, "online list"},
      {MSG_SERVER_STATUS, "server status"}, {MSG_RESELLER_SET, "reseller set"},
      {MSG_RESELLER_OK, "reseller ok"},
  };
  return names;
}

const char* WayName(Way w) {
  switch (w) {
    case Way::Direct: return "direct";
    case Way::Urgent: return "urgent";
    case Way::Send: return "send";
    case Way::Bulk: return "bulk";
  }
  return "?";
}

}  // namespace

// `code` should fit one byte, as it does in a frame, because the command look-up narrows it. A
// name in the server's own table wins over the command's; a code that neither knows is printed as
// its number.
std::string MessageName(int code) {
  const auto& own = ServerOnlyNames();
  // A relay keeps the command's code; 102, 109, 132, 140, 150, 161... are answered under it.
  if (const char* relayed = CommandName(static_cast<uint8_t>(code));
      relayed && own.find(code) == own.end())
    return relayed;
  if (auto it = own.find(code); it != own.end()) return it->second;
  return "code " + std::to_string(code);
}

// Each pass takes at least one byte, so the loop ends on any input. With 8 bytes and a first
// length of 5, frame one has a 4-byte body; if the last 3 bytes have no known length, they become
// one frame with a 2-byte body. It relies on FrameLength not returning more than the bytes it was
// given.
std::vector<client::Frame> CutFrames(const uint8_t* data, size_t n) {
  std::vector<client::Frame> frames;
  size_t at = 0;
  while (at < n) {
    long len = client::FrameLength(data + at, n - at);
    if (len <= 0) len = static_cast<long>(n - at);  // unknown or cut short: the rest, shown
    client::Frame f;
    f.Code = data[at];
    // The length counts the code byte, so a message of length 1 gets an empty body.
    f.Body.assign(data + at + 1, data + at + static_cast<size_t>(len));
    frames.push_back(std::move(f));
    at += static_cast<size_t>(len);
  }
  return frames;
}

// The first match, or null if there is none. The pointer leads into Items, so the list must be
// kept in a variable while it is used.
const Received* ReceivedList::Find(int code) const {
  for (const Received& r : Items)
    if (r.Frame.Code == code) return &r;
  return nullptr;
}

size_t ReceivedList::Count(int code) const {
  return static_cast<size_t>(std::count_if(Items.begin(), Items.end(),
                                           [&](const Received& r) { return r.Frame.Code == code; }));
}

// Keeps order and duplicates, so comparing it with an expected list also catches extra or repeated
// messages.
std::vector<int> ReceivedList::Codes() const {
  std::vector<int> codes;
  for (const Received& r : Items) codes.push_back(r.Frame.Code);
  return codes;
}

std::ostream& operator<<(std::ostream& os, Way w) { return os << WayName(w); }

std::ostream& operator<<(std::ostream& os, const Received& r) {
  os << WayName(r.How) << ' ' << int(r.Frame.Code) << ' ' << MessageName(r.Frame.Code) << " [";
  // At most 24 body bytes are printed, as decimal numbers; a 30-byte body ends in "... 30 bytes",
  // which is its full size and not what was left out.
  const size_t shown = std::min<size_t>(r.Frame.Body.size(), 24);
  for (size_t i = 0; i < shown; ++i) os << (i ? " " : "") << int(r.Frame.Body[i]);
  if (shown < r.Frame.Body.size()) os << " ... " << r.Frame.Body.size() << " bytes";
  return os << ']';
}

std::ostream& operator<<(std::ostream& os, const ReceivedList& list) {
  if (list.Items.empty()) return os << "(nothing)";
  // The line break comes first, so the items start below the text of the failure message.
  for (const Received& r : list.Items) os << "\n  " << r;
  return os;
}

}  // namespace zul::test
