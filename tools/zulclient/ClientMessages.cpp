/*
 * Builds each client message as a plain byte vector, which Connection::Send can write as it
 * stands. A message starts with its code byte; numbers of four bytes go low byte first, and most
 * texts carry a one-byte count in front. Nothing here checks arguments or keeps state, so callers
 * must keep to the ranges that the one-byte fields allow.
 */
#include "zulclient/ClientMessages.h"

namespace zul::client {
namespace {

// Each call appends and returns the same object, so a message reads as one chain in wire order.
// The closing .b copies the bytes out before the temporary is gone.
struct W {
  Bytes b;
  W& u8(uint8_t v) { b.push_back(v); return *this; }
  W& i32(int32_t v) {
    // Shifting as unsigned keeps negative values well defined: -1 gives FF FF FF FF, and 20050615
    // gives B7 F2 31 01.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  W& raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  W& raw(const Bytes& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  // The count is a single byte, so a text must be at most 255 bytes long to be sent whole.
  W& text(const std::string& s) { return u8(uint8_t(s.size())).raw(s.substr(0, 255)); }
};

}  // namespace

// For "bob" and "secret" the length byte is 3 + 3 + 6 = 12, where the first 3 stands for the two
// size bytes and the type. The whole message is 18 bytes.
Bytes Login(const std::string& id, const std::string& pw, uint8_t type, int32_t version) {
  // The length byte covers the fields after it except the version.
  return W{}.u8(141).u8(uint8_t(3 + id.size() + pw.size())).u8(uint8_t(id.size()))
      .u8(uint8_t(pw.size())).u8(type).i32(version).raw(id).raw(pw).b;
}
Bytes Logoff() { return {128}; }
Bytes KeepAlive() { return {112}; }
Bytes CheckId(const std::string& id) { return W{}.u8(188).text(id).b; }
// All three sizes come first and the texts follow without counts of their own, unlike the messages
// made with text().
Bytes CreateAccount(const std::string& id, const std::string& pw, const std::string& email) {
  return W{}.u8(189).u8(uint8_t(id.size())).u8(uint8_t(pw.size())).u8(uint8_t(email.size()))
      .raw(id).raw(pw).raw(email).b;
}
Bytes MakeRoom(const std::string& title, uint8_t cap, uint8_t kind, uint8_t hostPays,
               const std::string& pw) {
  return W{}.u8(100).text(title).u8(cap).u8(kind).u8(hostPays).text(pw).b;
}
// The number travels in one byte, so rooms 1 to 256 can be named.
Bytes EnterRoom(int roomNo, const std::string& pw) {
  return W{}.u8(101).u8(uint8_t(roomNo - 1)).text(pw).b;
}
Bytes ExitRoom() { return {103}; }
Bytes RoomList() { return {102}; }
Bytes Chat(const std::string& text) { return W{}.u8(2).text(text).b; }
Bytes RoomEvent(uint8_t code, int32_t value) { return W{}.u8(code).i32(value).b; }
Bytes RoomEventText(int32_t value, const std::string& text) {
  return W{}.u8(70).i32(value).text(text).b;
}
Bytes PageFrame(uint8_t code, const Bytes& block) {
  return W{}.u8(code).i32(int32_t(block.size())).raw(block).b;
}
Bytes Media(uint8_t code, const Bytes& block) {
  return W{}.u8(code).i32(int32_t(block.size())).raw(block).b;
}
Bytes VideoBase(uint8_t seat) { return {118, seat}; }
Bytes Presence(uint8_t state, const std::string& text) { return W{}.u8(183).u8(state).text(text).b; }
Bytes SetRole(uint8_t code, uint8_t seat) { return {code, seat}; }
Bytes Signal(uint8_t a, uint8_t b, uint8_t c) { return {147, a, b, c}; }
Bytes Block(uint8_t tag, const Bytes& block) {
  return W{}.u8(148).u8(tag).i32(int32_t(block.size())).raw(block).b;
}
Bytes VideoSlot(uint8_t slot, uint8_t seat) { return {208, slot, seat}; }
// Same layout as MakeRoom, with zeros in the places of kind and hostPays.
Bytes RoomSettings(const std::string& title, uint8_t cap, const std::string& pw) {
  return W{}.u8(150).text(title).u8(cap).u8(0).u8(0).text(pw).b;
}
Bytes OnlineList() { return {212}; }
Bytes BalanceQuery(const std::string& id) { return W{}.u8(210).text(id).b; }
Bytes RedeemTicket(const std::string& code) { return W{}.u8(201).text(code).b; }
// The count here is one byte, not the int32 that the other block messages use.
Bytes CreditOrder(const Bytes& block) { return W{}.u8(203).u8(uint8_t(block.size())).raw(block).b; }
// With key 1 2 3 4 5, "AB" becomes 1 2 3 4 5 66 68: 65 + 1 and 66 + 2. The key repeats after five
// text bytes, and a sum of 260 is sent as 4. The array reference makes the compiler reject a key
// of another length.
Bytes ScrambleOrder(const std::string& text, const uint8_t (&key)[5]) {
  Bytes block(key, key + 5);
  for (size_t j = 0; j < text.size(); ++j) block.push_back(uint8_t(uint8_t(text[j]) + key[j % 5]));
  return block;
}

Bytes AddFriend(const std::string& id) { return W{}.u8(161).text(id).b; }
Bytes DeleteFriend(const std::string& id) { return W{}.u8(162).text(id).b; }
Bytes SetNickname(const std::string& nickname) { return W{}.u8(164).text(nickname).b; }
Bytes FriendRequest(const std::string& targetId) { return W{}.u8(170).text(targetId).b; }
Bytes TextMessage(const std::string& from, const std::string& to, const std::string& text) {
  return W{}.u8(132).text(from).text(to).text(text).b;
}

}  // namespace zul::client
