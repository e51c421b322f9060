// Friend lists, friend requests, nickname and presence changes between clients over real
// sockets, in the service mode on the account table in SQLite and in PostgreSQL.
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <atomic>
#include <sys/socket.h>
#include <thread>

#include "FriendsClients.h"
#include "accounts/AccountStore.h"
#include "accounts/AccountStoreSupport.h"

namespace zul {
namespace {
using namespace zul::client;
using test::LiveServer;
using namespace zul::friends_test;

// The account table's database, made before the server that opens it and dropped after.
struct TableDatabase {
  testing::ScratchDatabase scratch;
  std::string missing;  // why the backend is not there

  // Gives the settings text that points the server at the scratch database. For SQLite the `||`
  // stops before Create, so nothing is made and the text stays empty. A failed Create gives an
  // empty text as well; `missing` is what tells the two apart, and SetUp reads it.
  std::string Ini(testing::Backend backend) {
    test::EnsureApp();
    if (backend == testing::Backend::Sqlite || !scratch.Create(backend, missing)) return {};
    const DatabaseSettings& d = scratch.Settings();
    return "[Database]\nDriver=postgres\nName=" + d.Name.toStdString() + "\nHost=" +
           d.Host.toStdString() + "\nPort=" + std::to_string(d.Port) + "\nUser=" + d.User.toStdString() +
           "\n";
  }
};

// The order of the bases matters: C++ builds them as listed, so `scratch` and `missing` exist when
// Ini runs for the FriendsBase constructor, and they are destroyed after FriendsBase. GetParam is
// static in GoogleTest, so it can be called before WithParamInterface is built.
class Friends : public TableDatabase,
                public FriendsBase,
                public ::testing::WithParamInterface<testing::Backend> {
 protected:
  Friends() : FriendsBase("service", Ini(GetParam())) {}
  void SetUp() override {
    // Skipping here keeps the test body from running and reports an absent backend as skipped, not
    // as failed.
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

// Each asker goes off line at the end of its loop turn, so both requests lie in the target's row
// when it logs in.
TEST_P(Friends, LoginWithoutFriendsGetsAnEmptyOnlineListAndItsStoredRequestsOnce) {
  Account("target");
  Account("asker1");
  Account("asker2");
  for (const char* asker : {"asker1", "asker2"}) {
    auto a = In(asker);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->Send(FriendRequest("target")));
    EXPECT_TRUE(Settle(*a).empty()) << "no reply to a request";
  }
  // One stored record is the kind byte A, a length byte and the id, here 6 and "asker1", appended
  // in order of arrival. The literals are split because \x06 followed by the letter a would be
  // read as one longer hex escape.
  EXPECT_EQ(Stored("target", "RequestBackup"),
            std::string("A\x06" "asker1" "A\x06" "asker2"));

  Frames login;
  auto t = In("target", &login);
  ASSERT_TRUE(t);
  // The 170 frames, one per stored request in stored order, come after the online list (169) and
  // before 102. There is no 156, the friend list, since the target has no friends.
  ASSERT_EQ(Codes(login), (std::vector<int>{0, 169, 170, 170, 102, 251}));
  EXPECT_EQ(login[1].Body, (std::vector<uint8_t>{0, 0})) << "nobody on line to name";
  EXPECT_EQ(Counted(login[2]), "asker1");
  EXPECT_EQ(Counted(login[3]), "asker2");
  // The login that delivers the requests also empties the column, which is why the second login
  // below shows no 170.
  EXPECT_EQ(Stored("target", "RequestBackup"), "");

  ASSERT_TRUE(t->Send(Logoff()));
  // Waiting for the close keeps the second login from meeting a first session that is still open.
  ASSERT_TRUE(t->WaitClosed());
  auto again = In("target", &login);
  ASSERT_TRUE(again);
  EXPECT_EQ(Codes(login), (std::vector<int>{0, 169, 102, 251}));
}

// The lists are lopsided on purpose: newbie lists both carol and dave, but only carol lists
// newbie. A login or logoff notice follows the lists that name the user, a presence change follows
// the user's own list.
TEST_P(Friends, LoginAndLogoffAreToldOnlyToUsersWhoListTheUser) {
  Account("carol1", "Carol", "newbie:New\r\n");
  Account("dave01", "Dave");
  Account("newbie", "New", "carol1:Carol\r\ndave01:Dave\r\n");
  auto carol = In("carol1");
  auto dave = In("dave01");
  ASSERT_TRUE(carol && dave);

  Frames login;
  auto n = In("newbie", &login);
  ASSERT_TRUE(n);
  ASSERT_EQ(Codes(login), (std::vector<int>{0, 156, 169, 102, 251}));
  EXPECT_EQ(Block16(login[1]), "carol1:Carol\r\ndave01:Dave\r\n");
  EXPECT_EQ(Block16(login[2]), "carol1\r\n") << "only carol lists newbie";

  Frames seen = Settle(*carol);
  // Settle returns what has come in, so comparing the whole list of codes also proves that nothing
  // else was sent.
  ASSERT_EQ(Codes(seen), std::vector<int>{167});
  EXPECT_EQ(Body(seen[0]), std::string("\x06newbie"));
  EXPECT_TRUE(Settle(*dave).empty());

  // Presence goes to the friends newbie lists, whoever lists newbie.
  ASSERT_TRUE(n->Send(client::Presence(3, "away")));
  EXPECT_TRUE(Settle(*n).empty());
  for (Connection* c : {carol.get(), dave.get()}) {
    seen = Settle(*c);
    ASSERT_EQ(Codes(seen), std::vector<int>{183});
    // The body is the state byte 3, then the length 6 and the id. The text "away" is not passed
    // on.
    EXPECT_EQ(Body(seen[0]), std::string("\x03\x06newbie"));
  }

  // The socket is closed without a Logoff command, and carol is still told with 168.
  n->Close();
  auto offline = carol->NextOf(168);
  ASSERT_TRUE(offline);
  EXPECT_EQ(Body(*offline), std::string("\x06newbie"));
  EXPECT_TRUE(Settle(*dave).empty());
}

// A friend keeps sending private texts to users while they log in: none of them may land in
// the middle of a login's own notices.
TEST_P(Friends, NothingSentMeanwhileComesBetweenTheLoginsNotices) {
  // Several logins in a row give the pings more chances to fall inside one.
  constexpr int Logins = 12;
  Account("pinger", "P");
  for (int i = 0; i < Logins; ++i) Account("target" + std::to_string(i), "T", "pinger:P\r\n");
  auto pinger = In("pinger");
  ASSERT_TRUE(pinger);
  // Both values are shared between the test's thread and the pinging thread, hence atomics.
  std::atomic<int> current{0};
  std::atomic<bool> stop{false};
  // Raw writes: the client's own Send would run this thread's event pump.
  std::thread pings([&, fd = pinger->Fd()] {
    while (!stop) {
      const Bytes m = TextMessage("pinger", "target" + std::to_string(current.load()), "hi");
      // MSG_DONTWAIT makes a full socket buffer end the loop, so the thread never blocks here and
      // join cannot hang on it. MSG_NOSIGNAL turns a closed connection into an error return where
      // SIGPIPE would end the process.
      if (::send(fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::unique_ptr<Connection>> targets;
  for (int i = 0; i < Logins; ++i) {
    // Set before the login starts, so the texts already aim at this target while its notices are
    // being sent.
    current = i;
    Frames login;
    targets.push_back(In("target" + std::to_string(i), &login));
    ASSERT_TRUE(targets.back()) << i;
    // A text that slipped in between would add its own code to this list and break the match.
    EXPECT_EQ(Codes(login), (std::vector<int>{0, 156, 169, 102, 251})) << i;
  }
  stop = true;
  pings.join();
}

TEST_P(Friends, BadStoredFriendLinesAndRequestsAreSkippedWithALogLine) {
  const std::string longId(300, 'x');
  // Four lines that must not load come before the good one: no colon, an empty id, an id of 300
  // characters (a length byte counts to 255) and an empty line. Loading has to go on past all of
  // them to reach bobby1.
  Account("keeper", "K", "nocolon\r\n:emptyid\r\n" + longId + ":Long\r\n\r\nbobby1:Bert\r\n");
  // The 15 bytes are three records: kind B, length 1, "z"; kind A, length 5, "amy01"; kind A,
  // length 9, with just the 3 bytes "cut" left. The first is passed over, the second delivered,
  // and the third ends the reading.
  SetStored("keeper", "RequestBackup", QByteArray("B\x01zA\x05" "amy01A\x09" "cut", 15));
  Frames login;
  auto k = In("keeper", &login);
  ASSERT_TRUE(k);
  ASSERT_EQ(Codes(login), (std::vector<int>{0, 156, 169, 170, 102, 251}));
  EXPECT_EQ(Block16(login[1]), "bobby1:Bert\r\n");
  EXPECT_EQ(Counted(login[3]), "amy01") << "the record before the cut one; other kinds ignored";
  // The skipped lines are absent from the user in memory too, not merely from the frame.
  EXPECT_EQ(User("keeper").Friends.size(), 1u);
  EXPECT_TRUE(s.LogContains("Friend line skipped : keeper : nocolon"));
  EXPECT_TRUE(s.LogContains("Friend line skipped : keeper : :emptyid"));
  EXPECT_TRUE(s.LogContains("Friend requests cut short : keeper"));
}

// One add writes both lists: the asker gets 161 as its reply, and the friend gets an unasked 161
// naming the asker.
TEST_P(Friends, AddingAnOnlineFriendListsEachSideOnce) {
  Account("alice1", "Anna");
  Account("bobby1", "Bert");
  auto a = In("alice1");
  auto b = In("bobby1");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Send(AddFriend("bobby1")));
  auto added = a->NextOf(161);
  ASSERT_TRUE(added);
  EXPECT_EQ(Counted(*added), "bobby1:Bert");
  Frames seen = Settle(*b);
  ASSERT_EQ(Codes(seen), std::vector<int>{161});
  EXPECT_EQ(Counted(seen[0]), "alice1:Anna");
  EXPECT_EQ(Stored("alice1", "FriendList"), "bobby1:Bert\r\n");
  EXPECT_EQ(Stored("bobby1", "FriendList"), "alice1:Anna\r\n");
  EXPECT_EQ(User("bobby1").Friends.count("alice1"), 1u);

  // Accepting is adding back: bobby already lists alice.
  ASSERT_TRUE(b->Send(AddFriend("alice1")));
  // 163 is the refusal of an add. It leaves the stored list as it was, so no second alice1 line
  // appears.
  EXPECT_TRUE(b->NextOf(163));
  EXPECT_EQ(Stored("bobby1", "FriendList"), "alice1:Anna\r\n");

  b->Close();
  // The 168 shows that the server has finished with bobby's old session before he logs in again.
  ASSERT_TRUE(a->NextOf(168));
  Frames login;
  b = In("bobby1", &login);
  ASSERT_TRUE(b);
  // The fresh login reads the list back from the store, so this checks what was saved and not what
  // the old session remembered.
  ASSERT_EQ(Codes(login), (std::vector<int>{0, 156, 169, 102, 251}));
  EXPECT_EQ(Block16(login[1]), "alice1:Anna\r\n");
}

TEST_P(Friends, TwoUsersAddingEachOtherAtOnceListEachOtherOnce) {
  Account("alice1", "Anna");
  Account("bobby1", "Bert");
  auto a = In("alice1");
  auto b = In("bobby1");
  ASSERT_TRUE(a && b);
  // Neither side waits for its reply before the other asks. Whichever add is handled first fills
  // both lists, and the second must find itself listed already.
  ASSERT_TRUE(a->Send(AddFriend("bobby1")));
  ASSERT_TRUE(b->Send(AddFriend("alice1")));
  Settle(*a);
  Settle(*b);
  EXPECT_EQ(Stored("alice1", "FriendList"), "bobby1:Bert\r\n");
  EXPECT_EQ(Stored("bobby1", "FriendList"), "alice1:Anna\r\n");
}

TEST_P(Friends, AddRefusalsAndAFriendWithoutAccount) {
  Account("alice1", "Anna", "bobby1:Bert\r\n");
  auto a = In("alice1");
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Send(AddFriend("BOBBY1")));
  EXPECT_TRUE(a->NextOf(163)) << "a friend already listed in other letter case";
  ASSERT_TRUE(a->Send(AddFriend("")));
  EXPECT_TRUE(a->NextOf(163)) << "an empty id";
  EXPECT_TRUE(s.LogContains("Command 161 refused, bad id : alice1"));
  EXPECT_EQ(Stored("alice1", "FriendList"), "bobby1:Bert\r\n");

  ASSERT_TRUE(a->Send(AddFriend("ghost1")));
  auto added = a->NextOf(161);
  ASSERT_TRUE(added);
  // An id without an account is still added, with an empty nickname: length 7 covers "ghost1" and
  // the colon.
  EXPECT_EQ(Body(*added), std::string("\x07ghost1:"));
  EXPECT_EQ(Stored("alice1", "FriendList"), "bobby1:Bert\r\nghost1:\r\n");
  EXPECT_FALSE(a->Closed());
}

// The three accounts cover a friend on line who does not list alice, a friend off line who does,
// and an id that is no friend at all.
TEST_P(Friends, DeletingAFriendRewritesBothStoredLists) {
  Account("alice1", "Anna", "bobby1:Bert\r\ncarol1:Carol\r\n");
  Account("bobby1", "Bert", "zed:Zed\r\namy:Amy\r\n");  // does not list alice
  Account("carol1", "Carol", "alice1:Anna\r\n");         // lists alice, stays off line
  auto a = In("alice1");
  auto b = In("bobby1");
  ASSERT_TRUE(a && b);

  ASSERT_TRUE(a->Send(DeleteFriend("bobby1")));
  auto deleted = a->NextOf(162);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(Counted(*deleted), "bobby1");
  EXPECT_TRUE(Settle(*b).empty()) << "bobby does not list alice";
  EXPECT_EQ(Stored("alice1", "FriendList"), "carol1:Carol\r\n");
  // Bobby's list held no alice, yet it is written again, and the order changes from zed, amy to
  // amy, zed.
  EXPECT_EQ(Stored("bobby1", "FriendList"), "amy:Amy\r\nzed:Zed\r\n") << "rewritten sorted";

  // Named in other letter case, carol's own list still loses alice.
  ASSERT_TRUE(a->Send(DeleteFriend("CAROL1")));
  deleted = a->NextOf(162);
  ASSERT_TRUE(deleted);
  // The reply repeats the id as the client typed it, while the match in both lists ignores letter
  // case.
  EXPECT_EQ(Counted(*deleted), "CAROL1");
  EXPECT_EQ(Stored("alice1", "FriendList"), "");
  EXPECT_EQ(Stored("carol1", "FriendList"), "");

  ASSERT_TRUE(a->Send(DeleteFriend("nobody")));
  EXPECT_TRUE(Settle(*a).empty()) << "no reply";
  EXPECT_TRUE(s.LogHas("can not find friend :nobody"));
}

TEST_P(Friends, DeletingAnOnlineFriendWhoListsTheUserTellsIt) {
  Account("alice1", "Anna", "bobby1:Bert\r\n");
  Account("bobby1", "Bert", "alice1:Anna\r\n");
  auto a = In("alice1");
  auto b = In("bobby1");
  ASSERT_TRUE(a && b);
  // Alice lists bobby, so his login sent her a notice. It is taken off here, before the delete.
  Settle(*a);
  ASSERT_TRUE(a->Send(DeleteFriend("bobby1")));
  ASSERT_TRUE(a->NextOf(162));
  Frames seen = Settle(*b);
  ASSERT_EQ(Codes(seen), std::vector<int>{162});
  EXPECT_EQ(Counted(seen[0]), "alice1");
  // The friend's list must lose alice in memory as well as in the store, or the two would disagree
  // while bobby stays on line.
  EXPECT_TRUE(User("bobby1").Friends.empty());
  EXPECT_EQ(Stored("bobby1", "FriendList"), "");
}

// Bobby, carol and dave differ in being on line and in listing alice, which decides whether a
// frame, a stored line or nothing reaches them.
TEST_P(Friends, NicknameChangeReachesFriendsWhoListTheUserEvenWhenRefused) {
  Account("alice1", "Anna", "bobby1:Bert\r\ncarol1:Carol\r\ndave01:Dave\r\n");
  Account("bobby1", "Bert", "alice1:Anna\r\n");   // on line, lists alice
  Account("carol1", "Carol", "alice1:Anna\r\n");  // off line, lists alice
  Account("dave01", "Dave");                      // on line, does not list alice
  auto a = In("alice1");
  auto b = In("bobby1");
  auto d = In("dave01");
  ASSERT_TRUE(a && b && d);
  Settle(*b);

  ASSERT_TRUE(a->Send(SetNickname("Annie")));
  auto set = a->NextOf(166);
  ASSERT_TRUE(set);
  EXPECT_EQ(Counted(*set), "Annie");
  Frames seen = Settle(*b);
  ASSERT_EQ(Codes(seen), std::vector<int>{164});
  // \x0c is 12, the length of "alice1:Annie": 6 for the id, 1 for the colon, 5 for the nickname.
  EXPECT_EQ(Body(seen[0]), std::string("\x0c" "alice1:Annie"));
  EXPECT_TRUE(Settle(*d).empty());
  EXPECT_EQ(Stored("alice1", "Nickname"), "Annie");
  // Carol is off line, so her line is changed in her row directly and she gets the new name at her
  // next login.
  EXPECT_EQ(Stored("carol1", "FriendList"), "alice1:Annie\r\n");
  EXPECT_EQ(Stored("bobby1", "FriendList"), "alice1:Annie\r\n");
  EXPECT_EQ(User("bobby1").Friends.at("alice1"), "Annie");

  // A nickname or friend id holding CR LF would forge lines in the friends' lists: refused
  // before anything changes, in memory, in the store or at a friend.
  ASSERT_TRUE(a->Send(SetNickname("Annie\r\nroot01:Admin")));
  ASSERT_TRUE(a->Send(AddFriend("dave01\r\nroot01")));
  // One Settle collects the answers to both commands. The nickname is refused in silence, so the
  // single 163 belongs to the add.
  Frames refused = Settle(*a);
  ASSERT_EQ(Codes(refused), std::vector<int>{163}) << "no 166, the add fails";
  EXPECT_TRUE(Settle(*b).empty());
  EXPECT_EQ(User("alice1").NickName, "Annie");
  EXPECT_EQ(Stored("alice1", "Nickname"), "Annie");
  EXPECT_EQ(Stored("bobby1", "FriendList"), "alice1:Annie\r\n");
  EXPECT_TRUE(s.LogContains("Refused nickname holding control bytes from alice1"));
  EXPECT_TRUE(s.LogContains("Refused friend id holding control bytes from alice1"));

  // With its row gone the store refuses; the friends still see the change.
  s.core->Accounts().Wait([](AccountStores& st) {
    // The row is deleted behind the server's back: alice stays logged in and known in memory. Wait
    // returns after the deletion, so the next command finds no row.
    QSqlQuery(st.Table->Database()).exec("DELETE FROM VUSERS WHERE ID = 'alice1'");
  });
  ASSERT_TRUE(a->Send(SetNickname("Ann")));
  EXPECT_TRUE(Settle(*a).empty()) << "no 166";
  seen = Settle(*b);
  ASSERT_EQ(Codes(seen), std::vector<int>{164});
  EXPECT_EQ(Counted(seen[0]), "alice1:Ann");
  // Unlike the control byte case above, a refusal by the store stops just the 166. The nickname in
  // memory, bobby's notice and carol's stored line all change.
  EXPECT_EQ(User("alice1").NickName, "Ann");
  EXPECT_EQ(Stored("carol1", "FriendList"), "alice1:Ann\r\n");
}

TEST_P(Friends, RequestToAnOnlineUserInOtherLetterCaseIsDelivered) {
  Account("alice1");
  Account("bobby1");
  auto a = In("alice1");
  auto b = In("bobby1");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Send(FriendRequest("BOBBY1")));
  EXPECT_TRUE(Settle(*a).empty());
  Frames seen = Settle(*b);
  ASSERT_EQ(Codes(seen), std::vector<int>{170});
  // The sender is named by its own id, and BOBBY1 has found the session logged in as bobby1.
  EXPECT_EQ(Body(seen[0]), std::string("\x06" "alice1"));
  EXPECT_EQ(Stored("bobby1", "RequestBackup"), "") << "delivered, not kept";
}

// Runs every TEST_P above once per backend, with BackendName supplying the suffix of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Stores, Friends,
                         ::testing::Values(testing::Backend::Sqlite, testing::Backend::Postgres),
                         testing::BackendName);
}  // namespace
}  // namespace zul
