#include "server/LoginThrottle.h"

#include <algorithm>

#include "common/Tick.h"
#include "server/MessageLog.h"
#include "server/Metrics.h"

namespace zul::server {

namespace {

// True once `due` has come, wrap-safe.
bool Reached(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) >= 0; }

}  // namespace

bool LoginThrottle::RefusalLine::Due(uint32_t now) {
  ++count;
  if (logged && TickDiff(now, lastTick) < FailureWindowMs) return false;
  logged = true;
  lastTick = now;
  return true;
}

LoginThrottle::LoginThrottle(const settings::LoginLimits& limits, MessageLog& log, QObject* parent)
    : QObject(parent), limits_(limits), log_(log) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &LoginThrottle::RunDue);
  lastSweep_ = TickNow();
}

LoginThrottle::~LoginThrottle() = default;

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

uint32_t LoginThrottle::LoginDelay(const std::string& address) {
  const uint32_t now = TickNow();
  const size_t failed = Recent(failures_, address, now, FailureWindowMs);
  const size_t limit = static_cast<size_t>(limits_.FailedLoginsPerAddressPerMinute);
  if (failed <= limit) return 0;
  ++Metrics().ThrottledLogins;
  const size_t doublings = std::min<size_t>(failed - limit - 1, 16);
  return std::min<uint32_t>(MaxDelayMs, FirstDelayMs << doublings);
}

bool LoginThrottle::LoginFailed(state::Session& session) {
  ++Metrics().FailedLogins;
  const uint32_t now = TickNow();
  Sweep(now);
  const size_t limit = static_cast<size_t>(limits_.FailedLoginsPerAddressPerMinute);
  // Past the limit only the doublings matter, and they stop at the longest delay.
  Record(failures_, session.Peer, now, limit + 32);
  if (Recent(failures_, session.Peer, now, FailureWindowMs) == limit + 1)
    log_.AddLog("Login attempts from " + session.Peer + " are delayed: more than " +
                std::to_string(limit) + " failed in a minute");
  if (++session.FailedLogins < limits_.FailedLoginsPerConnection) return false;
  log_.AddLog("Login failed " + std::to_string(session.FailedLogins) +
              " times on one connection, ended : " + session.Peer);
  return true;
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
  if (!timer_.isActive() || timer_.remainingTime() > interval) timer_.start(interval);
}

void LoginThrottle::RunDue() {
  const uint32_t now = TickNow();
  std::vector<std::function<void()>> due;
  auto rest = std::stable_partition(waiting_.begin(), waiting_.end(),
                                    [now](const Waiting& w) { return !Reached(now, w.due); });
  for (auto it = rest; it != waiting_.end(); ++it) due.push_back(std::move(it->answer));
  waiting_.erase(rest, waiting_.end());
  for (auto& answer : due) answer();
  ArmTimer();
}

bool LoginThrottle::MayRegister(const std::string& address) {
  const uint32_t now = TickNow();
  const size_t made = Recent(registrations_, address, now, RegistrationWindowMs);
  if (made < static_cast<size_t>(limits_.AccountsPerAddressPerHour)) return true;
  if (registrationRefusals_.Due(now)) {
    log_.AddLog("Registration refused : " + address + " made " + std::to_string(made) +
                " accounts in the last hour (" + std::to_string(registrationRefusals_.count) +
                " refused since the last such line)");
    registrationRefusals_.count = 0;
  }
  return false;
}

void LoginThrottle::Registered(const std::string& address) {
  const uint32_t now = TickNow();
  Sweep(now);
  Record(registrations_, address, now, static_cast<size_t>(limits_.AccountsPerAddressPerHour) + 1);
}

bool LoginThrottle::Admit(const std::string& address) {
  const int held = Pending(address);
  if (held < limits_.PendingConnectionsPerAddress) return true;
  if (pendingRefusals_.Due(TickNow())) {
    log_.AddLog("Connection refused : " + address + " holds " + std::to_string(held) +
                " connections that have not logged in (" +
                std::to_string(pendingRefusals_.count) + " refused since the last such line)");
    pendingRefusals_.count = 0;
  }
  return false;
}

void LoginThrottle::Opened(const state::Session& session) {
  if (pendingSessions_.emplace(&session, session.Peer).second) ++pending_[session.Peer];
}

void LoginThrottle::LoggedIn(const state::Session& session) { Ended(session); }

void LoginThrottle::Ended(const state::Session& session) {
  auto it = pendingSessions_.find(&session);
  if (it == pendingSessions_.end()) return;
  auto count = pending_.find(it->second);
  if (count != pending_.end() && --count->second <= 0) pending_.erase(count);
  pendingSessions_.erase(it);
}

int LoginThrottle::Pending(const std::string& address) const {
  auto it = pending_.find(address);
  return it == pending_.end() ? 0 : it->second;
}

}  // namespace zul::server
