// The connection's two states (its life and its intake) as commands and the decoder move
// them, with a scripted host in place of the dispatcher: every byte is one command.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "LiveServer.h"
#include "net/Connection.h"
#include "server/ScriptedHost.h"

namespace zul {
namespace {

using net::Connection;
using net::EventLoop;
using state::Session;
using test::Pump;
using test::PumpUntil;
using test::ScriptedHost;

struct ConnectionLife : ::testing::Test {
  ScriptedHost host;
  std::unique_ptr<EventLoop> loop;  // made once the application is there
  int pair[2] = {-1, -1};
  std::unique_ptr<Connection> conn;

  void SetUp() override {
    test::EnsureApp();
    loop = std::make_unique<EventLoop>();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    conn = std::make_unique<Connection>(pair[0], "10.1.2.3", host, *loop);
    conn->Start();
  }
  void TearDown() override {
    conn.reset();
    close(pair[1]);
  }
  void Send(std::vector<uint8_t> bytes) {
    ASSERT_EQ(send(pair[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // What the client has been sent so far.
  std::vector<uint8_t> Received() {
    std::vector<uint8_t> got;
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(pair[1], buffer, sizeof buffer)) > 0;)
      got.insert(got.end(), buffer, buffer + n);
    return got;
  }
  // Lets the loop run for a few passes: nothing it was to do is left undone.
  void Settle() {
    for (int i = 0; i < 20; ++i) Pump();
  }
};

using Life = Connection::Life;
using Intake = Connection::Intake;

struct CommandCase {
  const char* name;
  std::function<void(Session&)> command;  // run for command 7 once it has replied its code
  Life life;
  Intake intake;
  std::vector<uint8_t> received;  // what reaches the client of "7 8"
  std::vector<std::string> logged = {};
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class WhatACommandDoes : public ConnectionLife,
                         public ::testing::WithParamInterface<CommandCase> {};

TEST_P(WhatACommandDoes, MovesTheConnectionAsItAsks) {
  const CommandCase& c = GetParam();
  host.command = [&](Session& s, uint8_t code) {
    s.Reply.Byte(code);
    if (code == 7) c.command(s);
  };
  Send({7, 8});
  Settle();
  EXPECT_EQ(conn->CurrentLife(), c.life);
  EXPECT_EQ(conn->CurrentIntake(), c.intake);
  EXPECT_EQ(Received(), c.received);
  EXPECT_EQ(host.ended, c.life == Life::Closed ? 1 : 0) << "the clean-up runs once, on closing";
  EXPECT_EQ(host.lines, c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WhatACommandDoes,
    ::testing::Values(
        CommandCase{"Replies", [](Session&) {}, Life::Open, Intake::Reading, {7, 8}},
        // The reply of the command that asked for the end still goes out; nothing after it runs.
        CommandCase{"AsksToStop",
                    [](Session& s) { s.RequestStop(); },
                    Life::Closed,
                    Intake::Reading,
                    {7}},
        CommandCase{"EndsItAsTheOperatorDoes",
                    [](Session& s) { s.End(); },
                    Life::Closed,
                    Intake::Reading,
                    {7}},
        CommandCase{"Throws",
                    [](Session&) { throw std::runtime_error("boom"); },
                    Life::Closed,
                    Intake::Reading,
                    {7},
                    {"Command failed : 10.1.2.3 / boom"}},
        // The next command waits in the ring.
        CommandCase{
            "Suspends", [](Session& s) { s.Suspend(); }, Life::Open, Intake::Suspended, {7}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionLife, ASuspendedCommandsReplyComesBeforeTheNextCommandOnResume) {
  host.command = [](Session& s, uint8_t code) {
    if (code == 7)
      s.Suspend();
    else
      s.Reply.Byte(code);
  };
  Send({7, 8, 9});
  Settle();
  const int decodes = host.decodes;
  Send({10});
  Settle();
  EXPECT_EQ(host.decodes, decodes) << "nothing is decoded while a command finishes elsewhere";
  EXPECT_TRUE(Received().empty());
  conn->Reply.Byte(70);  // what the command finishing elsewhere answers
  conn->Resume();
  Settle();
  EXPECT_EQ(conn->CurrentIntake(), Intake::Reading);
  EXPECT_EQ(Received(), (std::vector<uint8_t>{70, 8, 9, 10}));
}

TEST_F(ConnectionLife, EndedWhileSuspendedItClosesAndALateResumeDoesNothing) {
  host.command = [](Session& s, uint8_t) { s.Suspend(); };
  Send({7, 8});
  Settle();
  conn->End();
  EXPECT_FALSE(conn->Open()) << "a continuation sees the end at once";
  Settle();
  EXPECT_TRUE(conn->Closed());
  const int decodes = host.decodes;
  conn->Reply.Byte(70);
  conn->Resume();
  EXPECT_EQ(host.decodes, decodes);
  EXPECT_TRUE(Received().empty())
      << "the suspended command's reply is not written to a closed socket";
  EXPECT_EQ(host.ended, 1);
}

TEST_F(ConnectionLife, AContinuationThatAsksToStopHasItsReplyWrittenThenTheConnectionCloses) {
  host.command = [](Session& s, uint8_t code) {
    if (code == 7)
      s.Suspend();
    else
      s.Reply.Byte(code);
  };
  Send({7, 8});
  Settle();
  conn->Reply.Byte(42);
  conn->RequestStop();
  EXPECT_FALSE(conn->Open());
  conn->Resume();
  Settle();
  EXPECT_TRUE(conn->Closed());
  EXPECT_EQ(Received(), std::vector<uint8_t>{42}) << "command 8 never runs";
}

struct DecodeFailure {
  const char* name;
  std::function<void()> fail;
  const char* line;
};

void PrintTo(const DecodeFailure& c, std::ostream* os) { *os << c.name; }

class DecoderFailures : public ConnectionLife,
                        public ::testing::WithParamInterface<DecodeFailure> {};

// A client whose every frame but the first fails adds one line naming it, not one a frame.
TEST_P(DecoderFailures, AreLoggedOnceNamingTheAddressAndEndTheConnection) {
  int throws = 0;
  host.failDecode = [&] {
    if (++throws > 1) GetParam().fail();
  };
  Send(std::vector<uint8_t>(2000, 5));
  Settle();
  EXPECT_TRUE(conn->Closed());
  EXPECT_EQ(host.ended, 1);
  EXPECT_EQ(host.lines, std::vector<std::string>{GetParam().line});
  EXPECT_EQ(Received(), std::vector<uint8_t>{5}) << "what came before the failure was executed";
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, DecoderFailures,
    ::testing::Values(DecodeFailure{"StandardException",
                                    [] { throw std::length_error("block too long"); },
                                    "Decode failed : 10.1.2.3 / block too long"},
                      DecodeFailure{"AnythingElse", [] { throw 7; },
                                    "Decode failed : 10.1.2.3 / not a standard exception"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CarriedCase {
  const char* name;
  std::vector<uint8_t> sent;  // 5: a relayed frame; 4: a command answered at once; 6: replies
  enum { Nothing, Turn, Close } then;
  std::vector<uint8_t> received;
};

void PrintTo(const CarriedCase& c, std::ostream* os) { *os << c.name; }

class CarriedKeepAlives : public ConnectionLife,
                          public ::testing::WithParamInterface<CarriedCase> {};

// The keep-alive answering a relayed frame is written with what the connection writes next,
// in its place in the stream, or at its next turn or its end, never dropped.
TEST_P(CarriedKeepAlives, ComeInOrderWithTheNextWrite) {
  const CarriedCase& c = GetParam();
  host.command = [](Session& s, uint8_t code) {
    if (code == 6) s.Reply.Byte(code);
  };
  host.after = [](uint8_t code) {
    if (code == 5) return state::AfterCommand::IdleTurnKeepAliveLater;
    if (code == 4) return state::AfterCommand::IdleTurn;
    return state::AfterCommand::Nothing;
  };
  host.idleAnswer = state::IdleAnswer::KeepAlive;
  Received();
  Send(c.sent);
  Settle();
  if (c.then == CarriedCase::Turn) conn->Turn();
  if (c.then == CarriedCase::Close) conn->Close();
  EXPECT_EQ(Received(), c.received);
}

INSTANTIATE_TEST_SUITE_P(
    Relays, CarriedKeepAlives,
    ::testing::Values(
        CarriedCase{"WaitForTheNextWrite", {5, 5, 5}, CarriedCase::Nothing, {}},
        CarriedCase{"ComeBeforeTheNextReply", {5, 5, 6, 5}, CarriedCase::Nothing, {112, 112, 6}},
        CarriedCase{"AnsweredAtOnceOtherwise", {4, 5}, CarriedCase::Nothing, {112}},
        // The turn's own keep-alive follows them.
        CarriedCase{"ComeAtTheTurn", {5, 5}, CarriedCase::Turn, {112, 112, 112}},
        CarriedCase{"ComeAtTheEnd", {5}, CarriedCase::Close, {112}},
        // A sender that never reads holds no more than 64 of them back.
        CarriedCase{"AtMost64Wait", std::vector<uint8_t>(65, 5), CarriedCase::Nothing,
                    std::vector<uint8_t>(65, 112)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zul
