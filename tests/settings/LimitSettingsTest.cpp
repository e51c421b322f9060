// The [Limits] section: defaults, ranges and refusals of what bounds a client's share.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "WriteIni.h"
#include "settings/ServerSettings.h"

namespace zul {
using namespace zul::settings;
namespace {

TEST(ServerSettings, LimitsHaveTheirDefaultsAndRefuseWhatIsNoCount) {
  QTemporaryDir dir;
  ServerSettings defaults(nullptr);
  // The file has no [Limits] section at all, so what is read back are the built-in defaults.
  defaults.LoadSettings(WriteIni(dir, "[ServerType]\ndbsize=70\n"));
  EXPECT_EQ(defaults.Limits.FailedLoginsPerConnection, 5);
  EXPECT_EQ(defaults.Limits.FailedLoginsPerAddressPerMinute, 20);
  EXPECT_EQ(defaults.Limits.AccountsPerAddressPerHour, 10);
  EXPECT_EQ(defaults.Limits.PendingConnectionsPerAddress, 64);
  EXPECT_EQ(defaults.Limits.FailedLoginsPerPrefixPerMinute, 60);
  EXPECT_EQ(defaults.Limits.PendingConnectionsPerPrefix, 256);
  EXPECT_EQ(defaults.Limits.PasswordChecksPerSecond, 50);

  // A fresh object for each load keeps values of the one before from hiding a key that was not
  // read.
  ServerSettings prefixes(nullptr);
  prefixes.LoadSettings(WriteIni(dir, "[Limits]\nFailedLoginsPerPrefixPerMinute=7\n"
                                      "PendingConnectionsPerPrefix=8\nPasswordChecksPerSecond=9\n"));
  EXPECT_EQ(prefixes.Limits.FailedLoginsPerPrefixPerMinute, 7);
  EXPECT_EQ(prefixes.Limits.PendingConnectionsPerPrefix, 8);
  EXPECT_EQ(prefixes.Limits.PasswordChecksPerSecond, 9);
  EXPECT_TRUE(prefixes.Refused.isEmpty());

  ServerSettings t(nullptr);
  // Capturing keeps what the load prints out of the test log. GoogleTest allows one stderr capture
  // at a time, so each one must be ended before the next begins.
  testing::internal::CaptureStderr();
  const QString path = WriteIni(
      dir, "[Limits]\nFailedLoginsPerConnection=3\nFailedLoginsPerAddressPerMinute=0\n"
           "AccountsPerAddressPerHour=0\nPendingConnectionsPerAddress=lots\n"
           "PasswordChecksPerSecond=0\n");
  const QStringList messages = t.LoadSettings(path);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.Limits.FailedLoginsPerConnection, 3);
  EXPECT_EQ(t.Limits.AccountsPerAddressPerHour, 0) << "no self-registration at all";
  // Zero is no valid count here, while for AccountsPerAddressPerHour it is a setting in its own
  // right. A refused key keeps its default and leaves its neighbours alone:
  // FailedLoginsPerConnection still becomes 3.
  EXPECT_EQ(t.Limits.FailedLoginsPerAddressPerMinute, 20);
  EXPECT_EQ(t.Limits.PendingConnectionsPerAddress, 64);
  EXPECT_EQ(t.Refused, messages);
  EXPECT_EQ(messages, (QStringList{
      path + ": [Limits] FailedLoginsPerAddressPerMinute: refused value \"0\", must be a "
             "whole number from 1 to 1000000 (line 3)",
      path + ": [Limits] PendingConnectionsPerAddress: refused value \"lots\", must be a "
             "whole number from 1 to 1000000 (line 5)",
      path + ": [Limits] PasswordChecksPerSecond: refused value \"0\", must be a "
             "whole number from 1 to 1000000 (line 6)"}));
  EXPECT_EQ(t.Limits.PasswordChecksPerSecond, 50);
}

// What a room keeps for joiners: bytes, bounded so that a joiner can always be sent it.
TEST(ServerSettings, RoomContentBudgetsHaveTheirDefaultsAndBounds) {
  QTemporaryDir dir;
  ServerSettings defaults(nullptr);
  defaults.LoadSettings(WriteIni(dir, "[ServerType]\ndbsize=70\n"));
  // 2097152 is 2 MiB for a page and 8388608 is 8 MiB for a room. The event default of 99999 is
  // also the upper bound of its range, so that budget can only be lowered.
  EXPECT_EQ(defaults.RoomContent.PageBytesPerPage, 2097152);
  EXPECT_EQ(defaults.RoomContent.ContentBytesPerRoom, 8388608);
  EXPECT_EQ(defaults.RoomContent.EventBytesPerRoom, 99999);

  ServerSettings t(nullptr);
  testing::internal::CaptureStderr();
  // The two refused values lie one above their bounds, 15728640 (15 MiB) and 99999, so an
  // off-by-one in either comparison would show.
  const QString path = WriteIni(
      dir, "[Limits]\nPageBytesPerPage=0\nContentBytesPerRoom=15728641\nEventBytesPerRoom=100000\n");
  const QStringList messages = t.LoadSettings(path);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.RoomContent.PageBytesPerPage, 0) << "a room may keep no pages at all";
  EXPECT_EQ(t.RoomContent.ContentBytesPerRoom, 8388608);
  EXPECT_EQ(t.RoomContent.EventBytesPerRoom, 99999) << "one replay message holds no more";
  EXPECT_EQ(t.Refused, messages);
  EXPECT_EQ(messages, (QStringList{
      path + ": [Limits] ContentBytesPerRoom: refused value \"15728641\", must be a "
             "whole number from 0 to 15728640 (line 3)",
      path + ": [Limits] EventBytesPerRoom: refused value \"100000\", must be a "
             "whole number from 0 to 99999 (line 4)"}));
}

TEST(ServerSettings, StoreQueueAndKeptFriendRequestsHaveTheirDefaultsAndRanges) {
  QTemporaryDir dir;
  ServerSettings defaults(nullptr);
  defaults.LoadSettings(WriteIni(dir, "[ServerType]\ndbsize=70\n"));
  EXPECT_EQ(defaults.FriendRequestsPerAccount, 100);
  EXPECT_EQ(defaults.QueuedStoreRequests, 64);

  ServerSettings t(nullptr);
  testing::internal::CaptureStderr();
  // The same zero is given to both keys: it is accepted for the friend requests and refused for
  // the store queue, whose range starts at 1.
  const QString path =
      WriteIni(dir, "[Limits]\nFriendRequestsPerAccount=0\nQueuedStoreRequests=0\n");
  const QStringList messages = t.LoadSettings(path);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.FriendRequestsPerAccount, 0) << "none kept";
  EXPECT_EQ(t.QueuedStoreRequests, 64);
  EXPECT_EQ(messages, (QStringList{path + ": [Limits] QueuedStoreRequests: refused value \"0\", "
                                          "must be a whole number from 1 to 1000000 (line 3)"}));
}

TEST(ServerSettings, ClusterEventQueueHasItsDefaultAndRange) {
  QTemporaryDir dir;
  ServerSettings defaults(nullptr);
  defaults.LoadSettings(WriteIni(dir, "[ServerType]\ndbsize=70\n"));
  EXPECT_EQ(defaults.QueuedClusterEvents, 256);

  ServerSettings small(nullptr);
  // 1 is the lowest value allowed; it must be taken without a message, while the 0 below is
  // refused and leaves 256.
  EXPECT_TRUE(small.LoadSettings(WriteIni(dir, "[Limits]\nQueuedClusterEvents=1\n")).isEmpty());
  EXPECT_EQ(small.QueuedClusterEvents, 1);

  ServerSettings t(nullptr);
  testing::internal::CaptureStderr();
  const QString path = WriteIni(dir, "[Limits]\nQueuedClusterEvents=0\n");
  const QStringList messages = t.LoadSettings(path);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.QueuedClusterEvents, 256);
  EXPECT_EQ(messages, (QStringList{path + ": [Limits] QueuedClusterEvents: refused value \"0\", "
                                          "must be a whole number from 1 to 1000000 (line 2)"}));
}

// What may wait for one client: the cap over the two flow-control marks, each under the one
// before, and the cap over what a joiner of a full room is sent at once.
struct QueueCase {
  const char* Name;
  const char* Ini;
  QueueLimits Expected;
  const char* RefusedKey;  // empty: none refused
};

class QueueLimitSettings : public ::testing::TestWithParam<QueueCase> {};

// Compares the limits first, for accepted and refused cases alike, and only then the messages. An
// accepted case ends once the list is known to be empty; a refused one must name exactly one key,
// the one that broke the order.
TEST_P(QueueLimitSettings, AreTakenOnlyInOrderAndAboveARoomsCatchUp) {
  const QueueCase& c = GetParam();
  QTemporaryDir dir;
  ServerSettings t(nullptr);
  testing::internal::CaptureStderr();
  const QString path = WriteIni(dir, QByteArray(c.Ini));
  const QStringList messages = t.LoadSettings(path);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.Queues.QueuedBytesPerConnection, c.Expected.QueuedBytesPerConnection);
  EXPECT_EQ(t.Queues.HoldBackSendersAboveBytes, c.Expected.HoldBackSendersAboveBytes);
  EXPECT_EQ(t.Queues.ResumeSendersBelowBytes, c.Expected.ResumeSendersBelowBytes);
  if (*c.RefusedKey == 0) {
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    return;
  }
  ASSERT_EQ(t.Refused.size(), 1) << messages.join('\n').toStdString();
  // Only the start of the message is compared, up to the value, so the wording of the reason may
  // differ from rule to rule.
  EXPECT_TRUE(t.Refused[0].startsWith(path + ": [Limits] " + c.RefusedKey + ": refused value "))
      << t.Refused[0].toStdString();
}

// Taken from the type's own initial values, so a changed default needs no edit in the table. In a
// refused case it stands for all three limits.
constexpr QueueLimits Defaults{};

// The order is strict, as equal values are refused: hold-back at the cap, resume at the hold-back,
// and a cap of 8388608, which equals the default content budget of a room. Rows with a smaller cap
// therefore lower ContentBytesPerRoom to 524288 first. 1048575 is one below the 1048576 that the
// small row accepts. One refusal puts back the whole set: in HoldBackAtTheCap the cap of 2097152
// is not the value at fault, yet it returns to its default too.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueueLimitSettings,
    ::testing::Values(
        QueueCase{"Defaults", "[Limits]\n", Defaults, ""},
        QueueCase{"AllThree",
                  "[Limits]\nQueuedBytesPerConnection=33554432\nHoldBackSendersAboveBytes=2097152\n"
                  "ResumeSendersBelowBytes=524288\n",
                  {33554432, 2097152, 524288}, ""},
        QueueCase{"SmallWithSmallRooms",
                  "[Limits]\nContentBytesPerRoom=524288\nQueuedBytesPerConnection=1048576\n"
                  "HoldBackSendersAboveBytes=262144\nResumeSendersBelowBytes=65536\n",
                  {1048576, 262144, 65536}, ""},
        QueueCase{"CapBelowItsRange", "[Limits]\nQueuedBytesPerConnection=1048575\n", Defaults,
                  "QueuedBytesPerConnection"},
        QueueCase{"CapUnderARoomsCatchUp", "[Limits]\nQueuedBytesPerConnection=8388608\n", Defaults,
                  "QueuedBytesPerConnection"},
        QueueCase{"HoldBackAtTheCap",
                  "[Limits]\nContentBytesPerRoom=524288\nQueuedBytesPerConnection=2097152\n"
                  "HoldBackSendersAboveBytes=2097152\n",
                  Defaults, "HoldBackSendersAboveBytes"},
        QueueCase{"ResumeAtTheHoldBack",
                  "[Limits]\nHoldBackSendersAboveBytes=262144\nResumeSendersBelowBytes=262144\n",
                  Defaults, "ResumeSendersBelowBytes"}),
    [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace zul
