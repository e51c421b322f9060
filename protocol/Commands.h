#pragma once
// The registry of client commands, one entry per line of protocol/CommandList.h: what the
// decoder, the login rule and the handlers' room rule and answer queue read.
#include <cstdint>

#include "protocol/CommandList.h"

namespace zul::protocol {

class ReceiveRing;
class DecodeContext;
struct DecodeOutput;
struct Message;

// Who may send a command.
enum class Access : uint8_t {
  BeforeLogin,  // also before a login (every other command then ends the connection)
  LoggedIn,
  InRoom,       // logged in and a member of the room it names as its own
};

// Where a command's answer or relay goes.
enum class Answer : uint8_t { None, Direct, Send, Urgent, Bulk };

// Reads one command's fields after its code byte. False when they are not all stored yet or
// the connection must end (out.Stop); with `keep` cleared the command leaves no record.
struct CommandFields;
using CommandDecoder = bool (*)(CommandFields& in, Message& m);

struct CommandInfo {
  uint8_t First = 0;
  uint8_t Last = 0;
  const char* Name = nullptr;
  CommandDecoder Decode = nullptr;
  Access Who = Access::LoggedIn;
  Answer Reply = Answer::None;
};

// The entry of a client command; null for a code no client sends.
const CommandInfo* FindCommand(uint8_t code);
inline bool IsKnown(uint8_t code) { return FindCommand(code) != nullptr; }
// Commands a connection may send before its user has logged in.
inline bool AllowedBeforeLogin(uint8_t code) {
  const CommandInfo* c = FindCommand(code);
  return c && c->Who == Access::BeforeLogin;
}
// The name of a client command ("room chat"); null for a code no client sends.
const char* CommandName(uint8_t code);

}  // namespace zul::protocol
