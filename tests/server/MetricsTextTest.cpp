/*
 * Checks the Prometheus text that MetricsText makes from a ServerMetrics, which accumulates counts
 * and durations, and a MetricsGauges, which holds figures of the moment. Each test that renders
 * text fills its own ServerMetrics, so its counts start at zero. Expected samples are looked up as
 * complete lines with HasLine, so name, labels and value must all agree. The last test also walks
 * the whole output to check how it is ordered.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/Metrics.h"
#include "server/MetricsText.h"

namespace zul::server {
namespace {

using namespace std::chrono_literals;

// Compares entire lines: a search for "_count 3" as part of the text would also accept "_count
// 30".
bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

TEST(MetricsText, SecondsAreExactDecimals) {
  // Microseconds go in, seconds come out, with no trailing zeros and no exponent: 2500000 is
  // "2.5", 61000000 is "61" without a point, and 1 is "0.000001", not "1e-06".
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"}, {500, "0.0005"}, {1000, "0.001"}, {2500000, "2.5"}, {1, "0.000001"}, {61000000, "61"},
  };
  for (const auto& [us, text] : cases) EXPECT_EQ(SecondsText(us), text) << us;
}

TEST(MetricsText, HistogramBucketsAreCumulativeUpToInf) {
  ServerMetrics m;
  // On a bound, just past it, and past the last one.
  m.StoreLatency.Observe(500us);
  // One microsecond past the first bound must fall into the next bucket, as bounds are inclusive.
  m.StoreLatency.Observe(501us);
  m.StoreLatency.Observe(3s);
  const std::string text = MetricsText(m, {});
  const std::string n = "zul_store_request_duration_seconds";
  EXPECT_TRUE(HasLine(text, "# TYPE " + n + " histogram")) << text;
  // Each bucket includes the ones below it: 500us gives 1 at 0.0005, 501us raises 0.001 to 2, and
  // 3s passes the 2.5 bound, so that stays at 2 and +Inf alone reaches 3.
  EXPECT_TRUE(HasLine(text, n + "_bucket{le=\"0.0005\"} 1")) << text;
  EXPECT_TRUE(HasLine(text, n + "_bucket{le=\"0.001\"} 2")) << text;
  EXPECT_TRUE(HasLine(text, n + "_bucket{le=\"2.5\"} 2")) << text;
  EXPECT_TRUE(HasLine(text, n + "_bucket{le=\"+Inf\"} 3")) << text;
  EXPECT_TRUE(HasLine(text, n + "_count 3")) << text;
  // 0.0005 + 0.000501 + 3 seconds, with no digit lost to rounding.
  EXPECT_TRUE(HasLine(text, n + "_sum 3.001001")) << text;
  // A histogram with no observations is still written, with a count of 0.
  EXPECT_TRUE(HasLine(text, "zul_password_check_duration_seconds_count 0")) << text;
}

// Every [Limits] refusal under its key's name, each counted apart from the others.
TEST(MetricsText, LimitRefusalsAreCountedByTheirKeys) {
  const std::pair<Limit, const char*> keys[] = {
      {Limit::FailedLoginsPerConnection, "FailedLoginsPerConnection"},
      {Limit::FailedLoginsPerAddressPerMinute, "FailedLoginsPerAddressPerMinute"},
      {Limit::FailedLoginsPerPrefixPerMinute, "FailedLoginsPerPrefixPerMinute"},
      {Limit::AccountsPerAddressPerHour, "AccountsPerAddressPerHour"},
      {Limit::PendingConnectionsPerAddress, "PendingConnectionsPerAddress"},
      {Limit::PendingConnectionsPerPrefix, "PendingConnectionsPerPrefix"},
      {Limit::PasswordChecksPerSecond, "PasswordChecksPerSecond"},
      {Limit::PageBytesPerPage, "PageBytesPerPage"},
      {Limit::ContentBytesPerRoom, "ContentBytesPerRoom"},
      {Limit::EventBytesPerRoom, "EventBytesPerRoom"},
      {Limit::FriendRequestsPerAccount, "FriendRequestsPerAccount"},
      {Limit::QueuedStoreRequests, "QueuedStoreRequests"},
      {Limit::QueuedBytesPerConnection, "QueuedBytesPerConnection"},
      {Limit::QueuedClusterEvents, "QueuedClusterEvents"},
  };
  // A Limit added without a row here stops the build, so no key can go untested.
  static_assert(std::size(keys) == LimitCount);
  ServerMetrics m;
  // Entry i is refused i + 1 times, from 1 for the first to 14 for the last. As no two counts are
  // equal, a count under the wrong key shows up.
  for (size_t i = 0; i < std::size(keys); ++i)
    for (size_t n = 0; n <= i; ++n) m.Refused(keys[i].first);
  const std::string text = MetricsText(m, {});
  EXPECT_TRUE(HasLine(text, "# TYPE zul_limit_refusals_total counter")) << text;
  for (size_t i = 0; i < std::size(keys); ++i)
    EXPECT_TRUE(HasLine(text, std::string("zul_limit_refusals_total{limit=\"") + keys[i].second + "\"} " +
                                  std::to_string(i + 1)))
        << keys[i].second << "\n" << text;
}

TEST(MetricsText, CountersAndFiguresAppearUnderTheirNames) {
  ServerMetrics m;
  m.Logins += 3;
  m.Relay(RelayKind::Chat);
  m.Relay(RelayKind::Chat);
  m.Relay(RelayKind::Media);
  m.CoinsCharged += 12500;  // 1.25 coins
  // One call moves two counters: 30000 units are 3 coins credited, and the redemptions go up by
  // one.
  m.Redeemed(30000);
  MetricsGauges g;
  g.BeforeLogin = 2;
  g.LoggedIn = 3;
  g.Suspended = 1;
  // The position selects the kind: the first is audio_chat, the fourth video_conference and the
  // fifth other.
  g.RoomsByKind = {1, 0, 0, 2, 5};
  g.Version = "2.0.0";
  g.Mode = "ser\"vice\\";
  const std::string text = MetricsText(m, g);
  for (const char* line :
       {"zul_logins_total 3", "zul_relayed_messages_total{kind=\"chat\"} 2",
        "zul_relayed_messages_total{kind=\"media\"} 1", "zul_relayed_messages_total{kind=\"page\"} 0",
        "zul_coins_charged_total 1.25", "zul_coins_credited_total 3", "zul_ticket_redemptions_total 1",
        "zul_connections{state=\"before_login\"} 2", "zul_connections{state=\"logged_in\"} 3",
        "zul_connections{state=\"suspended\"} 1", "zul_rooms_in_use{kind=\"audio_chat\"} 1",
        "zul_rooms_in_use{kind=\"video_conference\"} 2", "zul_rooms_in_use{kind=\"other\"} 5",
        "zul_build_info{version=\"2.0.0\",mode=\"ser\\\"vice\\\\\"} 1"})
    EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
  // Every sample's family is described first, once.
  std::istringstream in(text);
  // Families in the order they are declared; the last one is the family that the following samples
  // must belong to.
  std::vector<std::string> typed;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("# TYPE ", 0) == 0) {
      // "# TYPE " is 7 characters long, so the name runs from there to the next space: "# TYPE
      // zul_logins_total counter" gives "zul_logins_total".
      const std::string name = l.substr(7, l.find(' ', 7) - 7);
      for (const std::string& t : typed) EXPECT_NE(t, name);
      typed.push_back(name);
    } else if (l[0] != '#') {
      ASSERT_FALSE(typed.empty()) << l;
      // A prefix is compared because labels follow the name and histogram samples add _bucket,
      // _sum or _count to it. A blank line would fail here as well.
      EXPECT_EQ(l.rfind(typed.back(), 0), 0u) << l;
    }
  }
}

}  // namespace
}  // namespace zul::server
