#pragma once
// Client-to-server messages, as a client program writes them.
#include <cstdint>
#include <string>
#include <vector>

namespace zul::client {

using Bytes = std::vector<uint8_t>;

Bytes Login(const std::string& id, const std::string& password, uint8_t clientType = 1,
            int32_t version = 20050615);
Bytes Logoff();
Bytes KeepAlive();
Bytes CheckId(const std::string& id);
Bytes CreateAccount(const std::string& id, const std::string& password, const std::string& email);
Bytes MakeRoom(const std::string& title, uint8_t capacity, uint8_t kind, uint8_t hostPays,
               const std::string& password);
// roomNo is the room's number (1..); the wire carries roomNo - 1.
Bytes EnterRoom(int roomNo, const std::string& password);
Bytes ExitRoom();
Bytes RoomList();
Bytes Chat(const std::string& text);
Bytes RoomEvent(uint8_t code, int32_t value);                    // 57..69
Bytes RoomEventText(int32_t value, const std::string& text);     // 70
Bytes PageFrame(uint8_t code, const Bytes& block);               // 71..75
Bytes Media(uint8_t code, const Bytes& block);                   // 137..139
Bytes VideoBase(uint8_t firstSeat);
Bytes Presence(uint8_t state, const std::string& text = "");
Bytes SetRole(uint8_t code, uint8_t seat);                       // 1, 104, 105
Bytes Signal(uint8_t a, uint8_t b, uint8_t c);
Bytes Block(uint8_t tag, const Bytes& block);
Bytes VideoSlot(uint8_t slot, uint8_t seat);
Bytes RoomSettings(const std::string& title, uint8_t capacity, const std::string& password);
Bytes OnlineList();
Bytes BalanceQuery(const std::string& id);
Bytes AddFriend(const std::string& id);
Bytes DeleteFriend(const std::string& id);
Bytes SetNickname(const std::string& nickname);
Bytes FriendRequest(const std::string& targetId);
Bytes TextMessage(const std::string& from, const std::string& to, const std::string& text);
Bytes RedeemTicket(const std::string& code);
// 203: `block` as it travels (counted, at most 255 bytes).
Bytes CreditOrder(const Bytes& block);
// An order text scrambled as a client does it: the five key bytes, then each text byte plus
// its key byte, modulo 256.
Bytes ScrambleOrder(const std::string& text, const uint8_t (&key)[5]);

}  // namespace zul::client
