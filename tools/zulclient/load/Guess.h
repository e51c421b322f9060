#pragma once
// The password guessers: many connections from one address each send a run of wrong
// passwords at once while a pair of members keeps a chat round trip going, to see that
// the guessing is slowed down and costs the users on line nothing.
#include <map>
#include <string>

#include "load/Storm.h"
#include "load/Target.h"

namespace zul::load {

struct GuessRound {
  int Connections = 0, Tries = 0;
  int Refused = 0;         // closed before any answer (turned away at accept)
  int Answers = 0;         // 107 replies in all
  int EndedByServer = 0;   // closed after some answers, before all of them
  int TimedOut = 0;
  double WindowMs = 0;     // first connect until the last connection is done
  ChatPair::Window Pair;
  double ServerCpuS = -1;
};

// `connections` clients each send `tries` logins of <prefix>2 with wrong passwords in one
// write, and wait up to `timeoutMs` for the answers or the end of their connection.
GuessRound RunGuessers(const Target& t, int connections, int tries, const ChatPair& pair,
                       int timeoutMs = 60000);

}  // namespace zul::load
