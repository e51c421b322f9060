/*
 * Renders the counters and gauges as one text answer to a scrape. MetricsText works from top to
 * bottom through a Writer: a family's header goes first, its samples follow, and everything is
 * appended to one string that Take hands out at the end. Counters are loaded one by one while
 * other threads may be adding to them, so the figures of one scrape are not a snapshot of a single
 * moment. Label texts come from tables indexed by enum value or room kind.
 */
#include "server/MetricsText.h"

#include "common/Money.h"

namespace zul::server {

namespace {

// Indexed by the value of RelayKind, so the order must follow the enum. Raising RelayKindCount
// without adding a name leaves a null entry, which the string building in MetricsText cannot take.
constexpr const char* RelayKindNames[RelayKindCount] = {"chat",  "signal", "event",     "page",
                                                        "media", "block",  "video_slot"};
// The [Limits] keys, in the order of Limit.
constexpr const char* LimitNames[LimitCount] = {
    "FailedLoginsPerConnection",    "FailedLoginsPerAddressPerMinute", "FailedLoginsPerPrefixPerMinute",
    "AccountsPerAddressPerHour",    "PendingConnectionsPerAddress",    "PendingConnectionsPerPrefix",
    "PasswordChecksPerSecond",      "PageBytesPerPage",                "ContentBytesPerRoom",
    "EventBytesPerRoom",            "FriendRequestsPerAccount",        "QueuedStoreRequests",
    "QueuedBytesPerConnection",     "QueuedClusterEvents"};
// Index 4 is the catch-all that RoomsByKind counts other kinds in; the two arrays must keep the
// same length.
constexpr const char* RoomKindNames[5] = {"audio_chat", "audio_conference", "video_chat",
                                          "video_conference", "other"};

// Escapes what would end or break a quoted label: a"b becomes a\"b, and a line break becomes a
// backslash and an n. Version and Mode need it because they come from outside; the other labels
// are fixed text.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// Call Family once for a name, then Sample for each of its series. Nothing here checks that order.
class Writer {
 public:
  // The help text is written as it is, so it must hold no line break or backslash.
  void Family(const char* name, const char* type, const char* help) {
    out_ += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
  }
  void Sample(const std::string& name, const std::string& labels, const std::string& value) {
    out_ += name;
    if (!labels.empty()) out_ += '{' + labels + '}';
    out_ += ' ' + value + '\n';
  }
  // Takes numbers. A std::string value picks the overload above instead, which is how amounts
  // already formatted as decimals get through.
  template <typename N>
  void Sample(const std::string& name, const std::string& labels, N value) {
    Sample(name, labels, std::to_string(value));
  }
  void Histogram(const char* name, const char* help, const LatencyHistogram& h) {
    Family(name, "histogram", help);
    // The histogram keeps separate counts, but the format wants running totals: 3, 2 and 0 in the
    // first buckets are written as 3, 5 and 5.
    uint64_t cumulative = 0;
    for (size_t i = 0; i < LatencyHistogram::BucketCount; ++i) {
      cumulative += h.InBucket(i);
      const std::string le =
          i < LatencyHistogram::BoundsUs.size() ? SecondsText(LatencyHistogram::BoundsUs[i]) : "+Inf";
      Sample(std::string(name) + "_bucket", "le=\"" + le + '"', cumulative);
    }
    Sample(std::string(name) + "_sum", {}, SecondsText(h.SumUs()));
    // Reusing the running total keeps _count equal to the +Inf bucket even while observations
    // arrive. The sum is loaded separately and may differ from it by an observation in progress.
    Sample(std::string(name) + "_count", {}, cumulative);
  }
  void Counter(const char* name, const char* help, uint64_t value) {
    Family(name, "counter", help);
    Sample(name, {}, value);
  }
  void Gauge(const char* name, const char* help, int64_t value) {
    Family(name, "gauge", help);
    Sample(name, {}, value);
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

uint64_t Read(const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); }

}  // namespace

std::string SecondsText(uint64_t us) {
  std::string text = std::to_string(us / 1000000);
  if (const uint64_t fraction = us % 1000000) {
    // Adding 1,000,000 and cutting the leading 1 keeps the zeros in front: 500 becomes "1000500",
    // then "000500", and after trimming "0005", so the result is "0.0005". The fraction is not
    // zero here, so a digit is left after trimming.
    std::string digits = std::to_string(fraction + 1000000).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.' + digits;
  }
  return text;
}

std::string MetricsText(const ServerMetrics& m, const MetricsGauges& g) {
  Writer w;
  w.Family("zul_build_info", "gauge", "The running server's version and type.");
  w.Sample("zul_build_info",
           "version=\"" + LabelValue(g.Version) + "\",mode=\"" + LabelValue(g.Mode) + '"', 1);
  w.Gauge("zul_listening", "1 while the server accepts clients.", g.Listening ? 1 : 0);
  w.Gauge("zul_store_open", "1 while the account store is open.", g.StoreOpen ? 1 : 0);

  w.Family("zul_connections", "gauge", "Client connections by state.");
  w.Sample("zul_connections", "state=\"before_login\"", g.BeforeLogin);
  w.Sample("zul_connections", "state=\"logged_in\"", g.LoggedIn);
  w.Sample("zul_connections", "state=\"suspended\"", g.Suspended);
  w.Gauge("zul_users_online", "Users logged in.", g.UsersOnline);
  w.Family("zul_rooms_in_use", "gauge", "Rooms in use by kind.");
  for (size_t k = 0; k < g.RoomsByKind.size(); ++k)
    w.Sample("zul_rooms_in_use", std::string("kind=\"") + RoomKindNames[k] + '"', g.RoomsByKind[k]);
  w.Gauge("zul_queued_bytes", "Bytes queued for users or pending on their sockets.", g.QueuedBytes);

  w.Counter("zul_received_bytes_total", "Bytes read from clients since start.", Read(m.BytesIn));
  w.Counter("zul_sent_bytes_total", "Bytes written to clients since start.", Read(m.BytesOut));
  w.Family("zul_relayed_messages_total", "counter", "Messages relayed to room members, by kind.");
  for (size_t k = 0; k < RelayKindCount; ++k)
    w.Sample("zul_relayed_messages_total", std::string("kind=\"") + RelayKindNames[k] + '"',
             Read(m.Relayed[k]));

  w.Family("zul_limit_refusals_total", "counter",
           "Requests a [Limits] key refused, delayed or ended a client for, by key.");
  // Limits never hit are written too, as 0, so each series is there from the first scrape.
  for (size_t k = 0; k < LimitCount; ++k)
    w.Sample("zul_limit_refusals_total", std::string("limit=\"") + LimitNames[k] + '"',
             Read(m.LimitRefusals[k]));

  w.Counter("zul_logins_total", "Logins accepted.", Read(m.Logins));
  w.Counter("zul_failed_logins_total", "Logins refused for a wrong id or password.", Read(m.FailedLogins));
  w.Counter("zul_throttled_logins_total", "Logins answered late and unchecked, the address over its limit.",
            Read(m.ThrottledLogins));
  w.Counter("zul_ticket_redemptions_total", "Refill tickets redeemed with their credit stored.",
            Read(m.TicketRedemptions));
  // Coin amounts are signed money units printed as decimal text, so they cannot go through
  // Counter, which takes a whole uint64_t.
  w.Family("zul_coins_charged_total", "counter", "Coins charged for room time.");
  w.Sample("zul_coins_charged_total", {}, CoinText(m.CoinsCharged.load(std::memory_order_relaxed)));
  w.Family("zul_coins_credited_total", "counter", "Coins credited by tickets and orders.");
  w.Sample("zul_coins_credited_total", {}, CoinText(m.CoinsCredited.load(std::memory_order_relaxed)));
  w.Counter("zul_dropped_output_lines_total", "View lines standard output did not take.",
            Read(m.DroppedOutputLines));

  w.Histogram("zul_store_request_duration_seconds",
              "Account store requests, from posting to done.", m.StoreLatency);
  w.Histogram("zul_password_check_duration_seconds",
              "Password checks, from handing over to checked.", m.PasswordLatency);
  return w.Take();
}

}  // namespace zul::server
