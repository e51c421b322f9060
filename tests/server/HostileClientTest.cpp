// Clients that try to forge lines, guess passwords or hold the server's connections.
#include <gtest/gtest.h>

#include <QFile>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QFileInfo>

#include "LiveServer.h"
#include "common/Tick.h"
#include "server/LoginThrottle.h"
#include "server/Presence.h"

namespace zul {
namespace {
using namespace zul::client;
using test::CodesWithin;
using test::Contains;
using test::LiveServer;
using test::PumpUntil;

// `from` skips a prefix: the online list has two bytes before its text. It must not be larger than
// the body.
std::string Body(const Frame& f, size_t from) { return std::string(f.Body.begin() + from, f.Body.end()); }

// The first frame that is not a keep-alive.
std::optional<Frame> Answer(Connection& c, int ms = 3000) {
  // The wait starts anew after a keep-alive (112), so the total can be longer than `ms`. An empty
  // result means that no answer came.
  auto f = c.Next(ms);
  while (f && f->Code == 112) f = c.Next(ms);
  return f;
}

// Reads the log back from disk, so a test sees the raw bytes that were written and not the lines
// held in memory.
QByteArray LiveLog(LiveServer& s) {
  QFile f(s.core->MessageLog().FilePath());
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

TEST(ForgedLines, ControlBytesInALoginIdAreRefusedAndNobodysListChanges) {
  LiveServer s;
  s.AddAccount("alice", "secret1");
  auto alice = s.LoggedIn("alice");
  ASSERT_TRUE(alice);
  auto attacker = s.Connect();
  // If the id were taken as it is, its CR LF would split it into two lines wherever ids are listed
  // one per line, and root01 would look like a user on line.
  ASSERT_TRUE(attacker->Send(Login("x\r\nroot01", "secret1")));
  auto refused = Answer(*attacker);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Code, 107);
  EXPECT_EQ(refused->U8(0), 1);
  ASSERT_TRUE(alice->Send(OnlineList()));
  auto list = alice->NextOf(212);
  ASSERT_TRUE(list);
  EXPECT_EQ(Body(*list, 2), "alice\r\n");
  // The log shows the control bytes as the visible characters \r\n, so the id stays on one log
  // line.
  EXPECT_TRUE(s.LogContains("Refused login id holding control bytes from 127.0.0.1 : x\\r\\nroot01"));
  EXPECT_FALSE(LiveLog(s).contains("\r\nroot01")) << "no line of the attacker's in livelog.txt";
}

TEST(ForgedLines, TheSystemMessageKeepsItsCrLfLinesAndNothingElseBelowSpace) {
  LiveServer s;
  s.AddAccount("alice", "secret1");
  auto alice = s.LoggedIn("alice");
  ASSERT_TRUE(alice);
  server::Presence& presence = s.core->Services().Presence;
  // The refused message goes first on purpose: had it been sent, it would be the first 132 that
  // alice receives, and the checks of the text below would fail.
  EXPECT_FALSE(presence.SendSystemMessage("lone\nfeed"));
  EXPECT_TRUE(presence.SendSystemMessage("two\r\nlines\r\n"));
  auto m = alice->NextOf(132);
  ASSERT_TRUE(m);
  const std::string body = Body(*m, 0);
  EXPECT_NE(body.find("two\r\nlines\r\n"), std::string::npos);
  EXPECT_EQ(body.find("lone"), std::string::npos) << "the refused one was never sent";
}

TEST(ForgedLines, ControlBytesInANewIdAreRefusedBeforeTheStore) {
  LiveServer s("service");
  auto c = s.Connect();
  // 193 is the refusal of a registration, 192 the success.
  ASSERT_TRUE(c->Send(CreateAccount(std::string("evil01\r\nroot01", 14), "secret1", "")));
  auto f = Answer(*c);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Code, 193);
  // Starts as true, so the test fails if the lookup never sets it.
  bool exists = true;
  s.core->Accounts().Wait([&](AccountStores& a) { exists = a.Table->AccountExists("evil01\r\nroot01"); });
  EXPECT_FALSE(exists);
  EXPECT_TRUE(s.LogContains("Refused new id holding control bytes from 127.0.0.1 : evil01\\r\\nroot01"));
}

TEST(ForgedLines, RoomTitlesAndPasswordsWithControlBytesChangeNoRoomList) {
  LiveServer s;
  s.AddAccount("alice", "secret1");
  s.AddAccount("bobby", "secret1");
  auto alice = s.LoggedIn("alice");
  auto bob = s.LoggedIn("bobby");
  ASSERT_TRUE(alice && bob);
  // Takes off the frames that follow a login, which include a room list (102). Left unread, it
  // would look like a change caused by alice's refused rooms.
  CodesWithin(*alice, 300);
  CodesWithin(*bob, 300);
  // The length 4 is given because the password holds a zero byte: without it the string would end
  // after "pw" and pass as harmless.
  for (const auto& [title, password] : {std::pair<std::string, std::string>{"t\r\nFREE COINS", ""},
                                        {"fine", std::string("pw\0x", 4)}}) {
    ASSERT_TRUE(alice->Send(MakeRoom(title, 5, 0, 0, password)));
    auto f = Answer(*alice);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Code, 126) << title;
    EXPECT_EQ(f->U8(0), 1);
  }
  EXPECT_TRUE(s.State().ActiveRooms.empty());
  EXPECT_FALSE(Contains(CodesWithin(*bob, 300), 102)) << "nobody's room list changed";
  EXPECT_TRUE(s.LogContains("Refused room password holding control bytes from alice 127.0.0.1 : pw\\x00x"));

  // Settings of a room that exists: the forged title is not taken either.
  ASSERT_TRUE(alice->Send(MakeRoom("plain", 5, 0, 0, "")));
  ASSERT_TRUE(alice->NextOf(100));
  ASSERT_TRUE(alice->Send(RoomSettings("x\nFREE COINS", 5, "")));
  EXPECT_FALSE(Contains(CodesWithin(*alice, 300), 150));
  // The room has number 1, so the two refused attempts did not use up a room number.
  EXPECT_EQ(s.State().RoomAt(1)->Title, "plain");
}

// All six logins go out in one write, so the sixth may already have reached the server when the
// fifth fails. It must still get no answer. The limit of 5 is the server's default, since no
// settings are given.
TEST(LoginThrottling, TheFifthWrongPasswordOnAConnectionEndsIt) {
  LiveServer s;
  s.AddAccount("alice", "secret1");
  auto c = s.Connect();
  Bytes six;
  for (int i = 0; i < 6; ++i) {
    const Bytes one = Login("alice", "wrong" + std::to_string(i));
    six.insert(six.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(c->Send(six));
  int refused = 0;
  // Ends when Next has nothing more to give, which is after the server has closed the connection
  // and the answers are read.
  while (auto f = c->Next(3000)) {
    if (f->Code == 107) ++refused;
  }
  EXPECT_TRUE(c->WaitClosed());
  EXPECT_EQ(refused, 5);
  EXPECT_TRUE(s.LogHas("Login failed 5 times on one connection, ended : 127.0.0.1"));
}

// [Limits] lowered so a few connections show what an address's flood does.
struct AddressThrottle : ::testing::Test {
  // Declared before the server, so it is in place when the server starts and goes away after it.
  // Time for the throttle moves just when a test calls Advance.
  ManualTick tick{500000};
  // The limit per connection is raised to 50 so that it cannot end a connection before the limit
  // per address shows its effect.
  LiveServer s{"package", "[Limits]\nFailedLoginsPerAddressPerMinute=2\nFailedLoginsPerConnection=50\n"};

  void SetUp() override { s.AddAccount("alice", "secret1"); }

  // Sends a login and says whether its answer came within `ms` of real time.
  static std::optional<Frame> Try(Connection& c, const std::string& password, int ms) {
    // A failed send and a missing answer both give an empty result.
    if (!c.Send(Login("alice", password))) return std::nullopt;
    return Answer(c, ms);
  }
};

TEST_F(AddressThrottle, PastTheLimitAnswersWaitForTheTickAndDoubleWithoutAPasswordCheck) {
  auto c = s.Connect();
  // The limit of 2 must be passed, not reached: before the three tries 0, 1 and 2 failures are
  // counted, and each is answered at once. The third failure makes 3, so the next login has to
  // wait.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.core->Throttle().LoginDelay("127.0.0.1"), 0u) << "checked at once up to the limit";
    auto f = Try(*c, "wrong", 3000);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Code, 107);
  }

  // The fourth: the right password, but the address is over its limit. The tick stands still,
  // so no answer comes however long the loop runs.
  ASSERT_TRUE(c->Send(Login("alice", "secret1")));
  EXPECT_FALSE(Answer(*c, 400));
  // The login is held in the throttle and not lost: its answer comes as soon as the tick moves.
  EXPECT_EQ(s.core->Throttle().WaitingAnswers(), 1u);
  tick.Advance(LoginThrottle::FirstDelayMs);
  auto late = Answer(*c);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->Code, 107) << "refused without checking the password";
  EXPECT_TRUE(s.LogHas("Login attempts from 127.0.0.1 are delayed: more than 2 failed in a minute"));

  // The next waits twice as long, and another connection from the address waits as well.
  auto other = s.Connect();
  ASSERT_TRUE(other->Send(Login("alice", "secret1")));
  // The login must be waiting before the tick moves. If it arrived after the Advance, its delay
  // would start from the later time and the checks below would be off.
  ASSERT_TRUE(PumpUntil([&] { return s.core->Throttle().WaitingAnswers() == 1; }));
  tick.Advance(LoginThrottle::FirstDelayMs);
  // The delay is now two first delays, so one Advance leaves it waiting and the second releases
  // it.
  EXPECT_FALSE(Answer(*other, 300));
  tick.Advance(LoginThrottle::FirstDelayMs);
  auto second = Answer(*other);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Code, 107);

  // Delayed refusals count as failures too, even those with the right password. Three failures
  // gave one first delay, four gave two, and now five give four.
  EXPECT_EQ(s.core->Throttle().LoginDelay("127.0.0.1"), 4 * LoginThrottle::FirstDelayMs);

  // A minute later the address is trusted again.
  tick.Advance(LoginThrottle::FailureWindowMs);
  // The same connection is used again: being delayed and refused did not close it, and the right
  // password now logs in.
  auto ok = Try(*c, "secret1", 3000);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Code, 0);
}

// A session that has an address and nothing else, so the throttle can be driven without sockets or
// a server.
struct QuietSession : state::Session {
  explicit QuietSession(std::string peer) : Session(std::move(peer)) {}
  void Wake() override {}
  void EndForBacklog() override {}
  void End() override {}
  void Suspend() override {}
  void Resume() override {}
  bool Suspended() const override { return false; }
  bool Open() const override { return true; }
};

TEST(LoginThrottling, TheDelayDoublesUpToTheLongestAndEndsWithTheMinute) {
  ManualTick tick{1000};
  QTemporaryDir dir;
  MessageLog log(dir.path());
  settings::LoginLimits limits;
  limits.FailedLoginsPerAddressPerMinute = 3;
  limits.FailedLoginsPerConnection = 1000;
  LoginThrottle throttle(limits, log);
  QuietSession guesser("10.0.0.9");
  QuietSession neighbour("10.0.0.10");
  // The place in the list is the number of failures counted so far. With a limit of 3, places 0 to
  // 3 give no delay; the fourth failure gives 250 ms, and each further one doubles it up to 4000.
  // Doubling again would give 8000, which is held at 5000.
  const uint32_t expected[] = {0, 0, 0, 0, 250, 500, 1000, 2000, 4000, 5000, 5000};
  for (uint32_t delay : expected) {
    EXPECT_EQ(throttle.LoginDelay("10.0.0.9"), delay);
    // LoginFailed says whether the connection is to be ended. With 1000 allowed per connection it
    // stays false.
    EXPECT_FALSE(throttle.LoginFailed(guesser));
    tick.Advance(10);
  }
  EXPECT_EQ(throttle.LoginDelay("10.0.0.10"), 0u) << "per address";
  EXPECT_FALSE(throttle.LoginFailed(neighbour));
  // The first failures leave the window one by one.
  tick.Advance(LoginThrottle::FailureWindowMs - 10 * 11);
  // The failures were made at ticks 1000, 1010 and so on to 1100. Now just the first has reached
  // the age of the window, so at least ten still count and the delay is still the longest.
  EXPECT_EQ(throttle.LoginDelay("10.0.0.9"), 5000u);
  // Moves the last failure, made at 1100, past the window as well, so nothing is left to count.
  tick.Advance(10 * 11);
  EXPECT_EQ(throttle.LoginDelay("10.0.0.9"), 0u);
}

// The limit is 1, so a single guess counted twice would already show as a delay.
TEST(LoginThrottling, AGuessCountsWhenItStartsOnceAndARightOneIsTakenBack) {
  ManualTick tick{1000};
  QTemporaryDir dir;
  MessageLog log(dir.path());
  settings::LoginLimits limits;
  limits.FailedLoginsPerAddressPerMinute = 1;
  LoginThrottle throttle(limits, log);
  QuietSession a("10.0.0.9"), b("10.0.0.9"), c("10.0.0.9");
  throttle.GuessStarted(a, LoginThrottle::Guess::Login);
  // This guess was counted by GuessStarted, so its failure adds nothing: the count stays 1, which
  // is not over the limit.
  EXPECT_FALSE(throttle.LoginFailed(a));
  EXPECT_EQ(throttle.LoginDelay("10.0.0.9"), 0u) << "counted once, not again when it failed";
  throttle.GuessStarted(b, LoginThrottle::Guess::Refill);
  throttle.GuessStarted(c, LoginThrottle::Guess::Login);
  // One failed guess and two under way make 3, which is two over the limit: 250 doubled once is
  // 500. Counting at the start keeps many guesses sent at the same time from all passing before
  // the first one fails.
  EXPECT_EQ(throttle.LoginDelay("10.0.0.9"), 500u) << "two under way count before their answers";
  throttle.GuessRight(b);
  throttle.LoggedIn(c);
  // GuessRight and LoggedIn each take back one, which leaves the failed guess alone and the
  // address within its limit.
  EXPECT_EQ(throttle.LoginDelay("10.0.0.9"), 0u) << "right ones are taken back";
  EXPECT_EQ(throttle.LoginDelay("10.0.0.0/24"), 0u);
}

TEST(LoginThrottling, RegistrationIsLimitedPerAddressAndHour) {
  ManualTick tick{100000};
  LiveServer s("service", "[Limits]\nAccountsPerAddressPerHour=2\n");
  auto c = s.Connect();
  std::vector<int> codes;
  for (const char* id : {"first01", "second1", "third01"}) {
    ASSERT_TRUE(c->Send(CreateAccount(id, "secret1", "")));
    auto f = Answer(*c);
    ASSERT_TRUE(f);
    codes.push_back(f->Code);
  }
  EXPECT_EQ(codes, (std::vector<int>{192, 192, 193}));
  EXPECT_TRUE(s.LogContains("Registration refused : 127.0.0.1 made 2 accounts in the last hour"));
  // Once the window has passed, the two earlier accounts no longer count. third01 is still free,
  // since its refusal created nothing.
  tick.Advance(LoginThrottle::RegistrationWindowMs);
  ASSERT_TRUE(c->Send(CreateAccount("third01", "secret1", "")));
  EXPECT_EQ(Answer(*c)->Code, 192);
}

TEST(LoginThrottling, AnAddressHoldsOnlySoManyConnectionsThatHaveNotLoggedIn) {
  LiveServer s("package", "[Limits]\nPendingConnectionsPerAddress=2\n");
  s.AddAccount("alice", "secret1");
  auto a = s.Connect();
  auto b = s.Connect();
  ASSERT_TRUE(a && b);
  // A client's connect can succeed before the server has accepted it, so the test waits until both
  // are counted before it tries for more.
  ASSERT_TRUE(PumpUntil([&] { return s.core->Throttle().Pending("127.0.0.1") == 2; }));
  std::vector<std::unique_ptr<Connection>> refused;
  for (int i = 0; i < 3; ++i) {
    // Connecting itself still works for these. The server closes them afterwards, which is why
    // WaitClosed is checked and not a failed connect.
    refused.push_back(s.Connect());
    ASSERT_TRUE(refused.back());
    EXPECT_TRUE(refused.back()->WaitClosed()) << i;
  }
  int lines = 0;
  for (const QString& l : s.core->MessageLog().Lines())
    if (l.startsWith("Connection refused : 127.0.0.1 holds 2 connections that have not logged in")) ++lines;
  EXPECT_EQ(lines, 1) << "one line a minute, not one per connection";

  // Logging in frees the place; so does going away.
  ASSERT_TRUE(a->Send(Login("alice", "secret1")));
  ASSERT_TRUE(a->NextOf(0));
  auto c = s.Connect();
  ASSERT_TRUE(c);
  // Alice's login took `a` out of the count, so `b` and `c` now fill the two places.
  ASSERT_TRUE(PumpUntil([&] { return s.core->Throttle().Pending("127.0.0.1") == 2; }));
  b.reset();
  ASSERT_TRUE(PumpUntil([&] { return s.core->Throttle().Pending("127.0.0.1") == 1; }));
  ASSERT_TRUE(c->Send(KeepAlive()));
  // A connection within the limit stays open. The short wait is there to run out without a close.
  EXPECT_FALSE(c->WaitClosed(300));
}

TEST(DamagedFiles, APriceThatIsNotSixteenHexDigitsIsRefusedAndKeptAtZero) {
  test::EnsureApp();
  QTemporaryDir dir;
  QFile ini(dir.filePath("zul-server.ini"));
  ini.open(QIODevice::WriteOnly);
  ini.write("[ServerType]\nproduct_type=service\n");
  ini.close();
  QFile registry(dir.filePath("registry.ini"));
  registry.open(QIODevice::WriteOnly);
  const QByteArray text("[Environment]\nAChat=1027000000000000\nVChat=1027zz0000000000\n");
  registry.write(text);
  registry.close();
  // The message is printed while ServerCore is being built, so stderr is captured around just that
  // step.
  testing::internal::CaptureStderr();
  auto core = std::make_unique<ServerCore>(dir.path());
  const std::string err = testing::internal::GetCapturedStderr();
  const QString line = dir.filePath("registry.ini") +
                       ": [Environment] VChat: refused value \"1027zz0000000000\", must be 16 "
                       "hexadecimal digits (line 3)";
  EXPECT_EQ(core->RefusedSettings(), QStringList{line}) << "headless does not start on it";
  EXPECT_TRUE(core->MessageLog().Lines().contains(line)) << "the window shows it";
  EXPECT_NE(err.find(line.toStdString()), std::string::npos);
  // The good price is kept although another in the same section is refused. The two that are not
  // in the file are zero without any message.
  EXPECT_EQ(core->State().Prices, (std::array<Money, 4>{10000, 0, 0, 0}));
  QFile again(dir.filePath("registry.ini"));
  again.open(QIODevice::ReadOnly);
  EXPECT_EQ(again.readAll(), text) << "never rewritten";
}

TEST(DamagedFiles, ATornTrafficFileIsCutWithOneLineNamingTheBytes) {
  test::EnsureApp();
  QTemporaryDir dir;
  QFile used(dir.filePath("used.txt"));
  used.open(QIODevice::WriteOnly);
  // One full record of 32 bytes and 5 bytes of a second, as a write that was broken off would
  // leave them.
  used.write(QByteArray(32 + 5, '\x01'));
  used.close();
  ServerCore core(dir.path());
  EXPECT_TRUE(core.MessageLog().Lines().contains("used.txt: cut 5 bytes of a torn last record"));
  // The file itself is shortened while the server is built, so records added later start at a
  // record boundary.
  EXPECT_EQ(QFileInfo(dir.filePath("used.txt")).size(), 32);
  EXPECT_EQ(core.Traffic().TrafficSamples().size(), 1u);
}

TEST(Listener, OutOfDescriptorsPausesAcceptingLogsOnceAndResumes) {
  LiveServer s;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(s.Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> clients;
  // These sockets live in the same process as the server, so they are made before the limit is
  // lowered; afterwards socket would fail here too.
  for (int i = 0; i < 5; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  // What start-up handed to the main thread arrives first: UBSan's first check of a call's
  // receiver needs a pipe, which it could not get below the limit.
  bool settled = false;
  s.core->Accounts().Post([](server::AccountStores&) {}, [&](std::exception_ptr) { settled = true; });
  ASSERT_TRUE(PumpUntil([&] { return settled; }));
  // The lowest free descriptor becomes the limit: the server can accept nothing.
  const int lowest = ::dup(0);
  ::close(lowest);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  // A new descriptor must have a number below rlim_cur, and all numbers below `lowest` are in use.
  // Just the soft limit is lowered, which lets the process raise it again without special rights.
  low.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The kernel completes these connections into the listening queue, so connect succeeds although
  // the server cannot accept them yet.
  for (int fd : clients) EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

  const bool failed = PumpUntil([&] { return s.core->Listener().FailedAccepts() >= 1; });
  QElapsedTimer t;
  t.start();
  // The condition is never true, so this simply runs the event loop for 600 ms while the server
  // keeps retrying.
  PumpUntil([] { return false; }, 600);
  const int tries = s.core->Listener().FailedAccepts();
  ::setrlimit(RLIMIT_NOFILE, &before);
  // Checked after the old limit is back: a failed ASSERT leaves the test at once and would
  // otherwise leave the process short of descriptors for the tests that follow.
  ASSERT_TRUE(failed);
  // Once every 100 ms while it lasts, not a loop around accept.
  EXPECT_GE(tries, 2);
  // With a pause of 100 ms, 600 ms allow about 6 tries, and the slack makes the bound 10. A loop
  // without the pause would go far past it.
  EXPECT_LE(tries, 2 + static_cast<int>(t.elapsed() / net::Listener::AcceptPauseMs) + 2);
  int lines = 0;
  for (const QString& l : s.core->MessageLog().Lines())
    if (l.startsWith("Listener out of descriptors or buffers: ")) ++lines;
  EXPECT_EQ(lines, 1) << "one line a minute";
  // The line is written at the first failure, so it names 1 connection however many tries follow.
  EXPECT_TRUE(s.LogContains("Listener out of descriptors or buffers: 1 connections not accepted"));

  // With descriptors back, every waiting client is served.
  EXPECT_TRUE(PumpUntil([&] { return s.core->Listener().ConnectionCount() == 5; }));
  for (int fd : clients) ::close(fd);
}

}  // namespace
}  // namespace zul
