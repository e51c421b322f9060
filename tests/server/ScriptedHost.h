#pragma once
// A connection's host scripted by a test in place of the dispatcher: every byte is one
// command, whose reply is the byte itself unless `command` says otherwise.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/Message.h"
#include "state/ConnectionHost.h"

namespace zul::test {

struct ScriptedHost : state::ConnectionHost {
  // What the command does; its reply is whatever it leaves in Reply.
  std::function<void(state::Session&, uint8_t)> command = [](state::Session& s, uint8_t c) { s.Reply.Byte(c); };
  // What the decoder throws, when set.
  std::function<void()> failDecode;
  int decodes = 0;
  int ended = 0;
  std::vector<std::string> lines;

  bool Decode(protocol::ReceiveRing& ring, state::Session&, protocol::DecodeOutput& out) override {
    out.Message.reset();
    out.Stop = false;
    ++decodes;
    if (failDecode) failDecode();
    uint8_t c = 0;
    if (ring.Read(&c, 1) != 1) return false;
    out.Message = protocol::NewMessage(c);
    return true;
  }
  state::AfterCommand Execute(state::Session& s, const protocol::MessagePtr& m) override {
    command(s, m->Command);
    return after(m->Command);
  }
  state::IdleAnswer IdleTurn(state::Session&, uint32_t) override { return idleAnswer; }
  // What follows each command, and what its idle turn answers.
  std::function<state::AfterCommand(uint8_t)> after = [](uint8_t) {
    return state::AfterCommand::Nothing;
  };
  state::IdleAnswer idleAnswer = state::IdleAnswer::InReply;
  bool EncodeQueued(state::Session&, const protocol::Message&, protocol::SendBuffer&,
                    protocol::QueuedTail*) override {
    return false;
  }
  void AddTraffic(int64_t, int64_t) override {}
  void Ended(state::Session&) override { ++ended; }
  void Overflowed(state::Session&) override {}
  void Log(const std::string& text) override { lines.push_back(text); }
};

}  // namespace zul::test
