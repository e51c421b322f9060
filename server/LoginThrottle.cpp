/*
 * Keeps tick-stamped failures and registrations, and counts of open connections, under the peer
 * address and, except for registrations, its network too, and turns them into delays or refusals.
 * A guess enters failures_ in GuessStarted, before its outcome is known; GuessRight takes it out
 * again, while LoginFailed lets it stand. Until then underWay_ tells such provisional failures
 * from settled ones. Opened and ForgetPending pair up on pending_ in the same way. Held answers
 * sit in waiting_ until timer_ calls RunDue.
 */
#include "server/LoginThrottle.h"

#include <algorithm>
#include <tuple>

#include "common/Tick.h"
#include "server/AddressPrefix.h"
#include "server/MessageLog.h"
#include "server/Metrics.h"

namespace zul::server {

namespace {

// True once `due` has come, wrap-safe.
bool Reached(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) >= 0; }

const char* Attempts(LoginThrottle::Guess what) {
  return what == LoginThrottle::Guess::Login ? "Login attempts" : "Refill attempts";
}

}  // namespace

LoginThrottle::LoginThrottle(const settings::LoginLimits& limits, MessageLog& log, QObject* parent)
    : QObject(parent), limits_(limits), log_(log) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &LoginThrottle::RunDue);
  lastSweep_ = TickNow();
  checksTick_ = lastSweep_;
}

LoginThrottle::~LoginThrottle() = default;

// Drops the times that have left the window, then counts the rest; a time exactly `window` old is
// already out. A key left with no times is erased, so asking about an address never adds an entry
// for it.
size_t LoginThrottle::Recent(Times& times, const std::string& address, uint32_t now, uint32_t window) {
  auto it = times.find(address);
  if (it == times.end()) return 0;
  std::deque<uint32_t>& t = it->second;
  while (!t.empty() && TickDiff(now, t.front()) >= window) t.pop_front();
  if (t.empty()) {
    times.erase(it);
    return 0;
  }
  return t.size();
}

void LoginThrottle::Record(Times& times, const std::string& address, uint32_t now, size_t cap) {
  std::deque<uint32_t>& t = times[address];
  t.push_back(now);
  // More than this changes nothing the limits look at; the address's memory stays bounded.
  while (t.size() > cap) t.pop_front();
}

void LoginThrottle::Sweep(uint32_t now) {
  // Addresses that have gone quiet are forgotten, so the tables hold recent ones only.
  if (TickDiff(now, lastSweep_) < FailureWindowMs) return;
  lastSweep_ = now;
  for (Times* times : {&failures_, &registrations_}) {
    const uint32_t window = times == &failures_ ? FailureWindowMs : RegistrationWindowMs;
    for (auto it = times->begin(); it != times->end();) {
      if (it->second.empty() || TickDiff(now, it->second.back()) >= window)
        it = times->erase(it);
      else
        ++it;
    }
  }
}

// With a limit of 5, the 6th failure gives 250 ms, the 7th 500, the 8th 1000, the 9th 2000, the
// 10th 4000, and from the 11th on the cap of 5000 holds. Stopping at 16 doublings keeps the shift
// inside 32 bits (250 << 16 is 16384000).
uint32_t LoginThrottle::DelayPast(size_t failed, size_t limit) {
  if (failed <= limit) return 0;
  const size_t doublings = std::min<size_t>(failed - limit - 1, 16);
  return std::min<uint32_t>(MaxDelayMs, FirstDelayMs << doublings);
}

// The longer of the address's and the network's delay counts, and on a tie the refusal is booked
// under the address. Asking records no failure, so the wait does not grow from being asked for.
uint32_t LoginThrottle::LoginDelay(const std::string& address) {
  const uint32_t now = TickNow();
  uint32_t delay = DelayPast(Recent(failures_, address, now, FailureWindowMs),
                             static_cast<size_t>(limits_.FailedLoginsPerAddressPerMinute));
  Limit by = Limit::FailedLoginsPerAddressPerMinute;
  const std::string network = AddressPrefix(address);
  if (!network.empty()) {
    const uint32_t byNetwork = DelayPast(Recent(failures_, network, now, FailureWindowMs),
                                         static_cast<size_t>(limits_.FailedLoginsPerPrefixPerMinute));
    if (byNetwork > delay) {
      delay = byNetwork;
      by = Limit::FailedLoginsPerPrefixPerMinute;
    }
  }
  if (delay) {
    ++Metrics().ThrottledLogins;
    Metrics().Refused(by);
  }
  return delay;
}

// With a limit of 5, 8 failures of which 4 are under way leave 4 settled ones, so the guess waits;
// with only 1 under way, 7 are settled and the result is false.
bool LoginThrottle::WaitsForGuesses(const std::string& address, bool counted) {
  const uint32_t now = TickNow();
  const std::tuple<std::string, int, Limit> limits[] = {
      {address, limits_.FailedLoginsPerAddressPerMinute, Limit::FailedLoginsPerAddressPerMinute},
      {AddressPrefix(address), limits_.FailedLoginsPerPrefixPerMinute, Limit::FailedLoginsPerPrefixPerMinute}};
  const Limit* holding = nullptr;
  for (const auto& [key, perMinute, limit] : limits) {
    if (key.empty()) continue;
    const size_t most = static_cast<size_t>(perMinute);
    const size_t failed = Recent(failures_, key, now, FailureWindowMs);
    auto under = underWay_.find(key);
    // A guess can stay under way after its time has left the window, so the count is capped;
    // otherwise the unsigned subtraction below could wrap.
    const size_t pending = under == underWay_.end() ? 0 : std::min(under->second, failed);
    if (DelayPast(failed - pending, most)) return false;  // refused on its own failures
    // No early return here: the network, checked second, may still be past its limit on settled
    // failures. The pointer outlives the loop because `limit` refers into the array.
    if (!holding && DelayPast(failed, most)) holding = &limit;
  }
  if (holding && !counted) Metrics().Refused(*holding);
  return holding != nullptr;
}

void LoginThrottle::CountFailure(const std::string& address, Guess what) {
  const uint32_t now = TickNow();
  Sweep(now);
  const std::pair<std::string, int> counted[] = {
      {address, limits_.FailedLoginsPerAddressPerMinute},
      {AddressPrefix(address), limits_.FailedLoginsPerPrefixPerMinute}};
  for (const auto& [key, perMinute] : counted) {
    if (key.empty()) continue;
    const size_t limit = static_cast<size_t>(perMinute);
    // Past the limit only the doublings matter, and they stop at the longest delay.
    Record(failures_, key, now, limit + 32);
    if (Recent(failures_, key, now, FailureWindowMs) == limit + 1)
      log_.AddLog(std::string(Attempts(what)) + " from " + key + " are delayed: more than " +
                  std::to_string(limit) + " failed in a minute");
  }
}

void LoginThrottle::GuessStarted(const state::Session& session, Guess what) {
  CountFailure(session.Peer, what);
  auto [it, added] = guessing_.emplace(&session, session.Peer);
  // A session already listed adds its failure but no second underWay_ count, matching the single
  // decrement in GuessAnswered.
  if (!added) return;
  for (const std::string& key : {it->second, AddressPrefix(it->second)})
    if (!key.empty()) ++underWay_[key];
}

// Leaves failures_ alone: the entry made at the start stands as a settled failure unless
// GuessRight removed it first. `it` is invalid afterwards.
void LoginThrottle::GuessAnswered(std::unordered_map<const state::Session*, std::string>::iterator it) {
  for (const std::string& key : {it->second, AddressPrefix(it->second)}) {
    auto under = underWay_.find(key);
    if (under != underWay_.end() && --under->second == 0) underWay_.erase(under);
  }
  guessing_.erase(it);
}

void LoginThrottle::GuessRight(const state::Session& session) {
  auto it = guessing_.find(&session);
  if (it == guessing_.end()) return;
  for (const std::string& key : {it->second, AddressPrefix(it->second)}) {
    auto times = failures_.find(key);
    if (times == failures_.end()) continue;
    if (!times->second.empty()) times->second.pop_back();
    if (times->second.empty()) failures_.erase(times);
  }
  GuessAnswered(it);
}

bool LoginThrottle::LoginFailed(state::Session& session, Guess what) {
  if (what == Guess::Login) ++Metrics().FailedLogins;
  // A guess counted by GuessStarted is only settled here; counting it again would charge one wrong
  // guess twice.
  if (auto it = guessing_.find(&session); it != guessing_.end())
    GuessAnswered(it);
  else
    CountFailure(session.Peer, what);
  if (++session.FailedLogins < limits_.FailedLoginsPerConnection) return false;
  Metrics().Refused(Limit::FailedLoginsPerConnection);
  log_.AddLog((what == Guess::Login ? "Login failed " : "Refill refused ") +
              std::to_string(session.FailedLogins) + " times on one connection, ended : " +
              session.Peer);
  return true;
}

// Each call books a slot, even one that has to wait, so call it once per check. With a limit of 10
// the interval is 100000 us and the burst 900000: ten calls at one tick find 0 to 900000 booked
// and go at once, the eleventh finds 1000000 and waits 100 ms, the twelfth 200.
uint32_t LoginThrottle::PasswordCheckDelay() {
  // Booked like a leaky bucket a second deep: a burst of the limit goes at once, then one
  // every 1/limit s.
  const uint32_t now = TickNow();
  const uint64_t elapsedUs = uint64_t(TickDiff(now, checksTick_)) * 1000;
  checksTick_ = now;
  checksAheadUs_ = checksAheadUs_ > elapsedUs ? checksAheadUs_ - elapsedUs : 0;
  const uint64_t perSecond = static_cast<uint64_t>(std::max(limits_.PasswordChecksPerSecond, 1));
  const uint64_t interval = std::max<uint64_t>(1000000 / perSecond, 1);
  const uint64_t burst = 1000000 > interval ? 1000000 - interval : 0;
  const uint64_t waitUs = checksAheadUs_ > burst ? checksAheadUs_ - burst : 0;
  checksAheadUs_ += interval;
  if (waitUs > 0) Metrics().Refused(Limit::PasswordChecksPerSecond);
  return static_cast<uint32_t>((waitUs + 999) / 1000);
}

void LoginThrottle::AnswerLater(uint32_t ms, std::function<void()> answer) {
  waiting_.push_back({TickNow() + ms, std::move(answer)});
  ArmTimer();
}

void LoginThrottle::ArmTimer() {
  if (waiting_.empty()) {
    timer_.stop();
    return;
  }
  const uint32_t now = TickNow();
  uint32_t soonest = MaxDelayMs;
  for (const Waiting& w : waiting_)
    soonest = std::min(soonest, Reached(now, w.due) ? 0u : w.due - now);
  // The tick may be driven by hand; looking at it often keeps a changed clock noticed.
  const int interval = static_cast<int>(std::min<uint32_t>(soonest, PollMs));
  // A running timer that fires soon enough is left alone; restarting it for each new answer could
  // keep pushing the firing back.
  if (!timer_.isActive() || timer_.remainingTime() > interval) timer_.start(interval);
}

void LoginThrottle::RunDue() {
  const uint32_t now = TickNow();
  std::vector<std::function<void()>> due;
  // Due answers move to the end and both groups keep their order, so answers run in the order they
  // were added, not by due time.
  auto rest = std::stable_partition(waiting_.begin(), waiting_.end(),
                                    [now](const Waiting& w) { return !Reached(now, w.due); });
  for (auto it = rest; it != waiting_.end(); ++it) due.push_back(std::move(it->answer));
  waiting_.erase(rest, waiting_.end());
  // Runs only after waiting_ is settled, because an answer that calls AnswerLater changes that
  // vector.
  for (auto& answer : due) answer();
  ArmTimer();
}

bool LoginThrottle::MayRegister(const std::string& address) {
  const uint32_t now = TickNow();
  const size_t made = Recent(registrations_, address, now, RegistrationWindowMs);
  if (made < static_cast<size_t>(limits_.AccountsPerAddressPerHour)) return true;
  Metrics().Refused(Limit::AccountsPerAddressPerHour);
  if (registrationRefusals_.Due(now)) {
    log_.AddLog("Registration refused : " + address + " made " + std::to_string(made) +
                " accounts in the last hour (" + std::to_string(registrationRefusals_.HeldBack() + 1) +
                " refused since the last such line)");
  }
  return false;
}

void LoginThrottle::Registered(const std::string& address) {
  const uint32_t now = TickNow();
  Sweep(now);
  Record(registrations_, address, now, static_cast<size_t>(limits_.AccountsPerAddressPerHour) + 1);
}

// Counts nothing itself: the connection takes its place only in Opened. An address with an empty
// prefix skips the network test.
bool LoginThrottle::Admit(const std::string& address) {
  if (!AdmitOne(address, limits_.PendingConnectionsPerAddress, Limit::PendingConnectionsPerAddress))
    return false;
  const std::string network = AddressPrefix(address);
  return network.empty() ||
         AdmitOne(network, limits_.PendingConnectionsPerPrefix, Limit::PendingConnectionsPerPrefix);
}

bool LoginThrottle::AdmitOne(const std::string& key, int limit, Limit counted) {
  const int held = Pending(key);
  if (held < limit) return true;
  Metrics().Refused(counted);
  if (pendingRefusals_.Due(TickNow())) {
    log_.AddLog("Connection refused : " + key + " holds " + std::to_string(held) +
                " connections that have not logged in (" +
                std::to_string(pendingRefusals_.HeldBack() + 1) + " refused since the last such line)");
  }
  return false;
}

void LoginThrottle::Opened(const state::Session& session) {
  // A second call for the same session must not count it twice, as ForgetPending takes it off
  // once.
  if (!pendingSessions_.emplace(&session, session.Peer).second) return;
  ++pending_[session.Peer];
  const std::string network = AddressPrefix(session.Peer);
  if (!network.empty()) ++pending_[network];
}

void LoginThrottle::LoggedIn(const state::Session& session) {
  GuessRight(session);
  ForgetPending(session);
}

// The session maps are keyed by pointer, so this must run before the session is destroyed: a new
// one at the same place in memory would otherwise pass for one already counted.
void LoginThrottle::Ended(const state::Session& session) {
  // A guess cut short told the guesser nothing: its answer is written only after LoginFailed.
  GuessRight(session);
  ForgetPending(session);
}

void LoginThrottle::ForgetPending(const state::Session& session) {
  auto it = pendingSessions_.find(&session);
  // Normal for a session that logged in and now ends: LoggedIn has already taken it off.
  if (it == pendingSessions_.end()) return;
  for (const std::string& key : {it->second, AddressPrefix(it->second)}) {
    auto count = pending_.find(key);
    if (count != pending_.end() && --count->second <= 0) pending_.erase(count);
  }
  pendingSessions_.erase(it);
}

int LoginThrottle::Pending(const std::string& address) const {
  auto it = pending_.find(address);
  return it == pending_.end() ? 0 : it->second;
}

}  // namespace zul::server
