#pragma once
// What slows a guesser of passwords, tickets or orders down: a connection is ended after its
// tries are used up, an address or its network (AddressPrefix) with too many failures in a
// minute waits longer and longer for each further answer (and gets no password check or store
// look-up at all), password checks are capped per second for the whole server,
// self-registration is counted per address and hour, and an address or network may hold only
// so many connections that have not logged in. Counted on the server's tick; delayed answers
// wait on a timer, never in the loop. Main thread only.
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/OncePerMinute.h"
#include "server/Metrics.h"
#include "settings/ServerSettings.h"
#include "state/Session.h"

namespace zul::server {

class MessageLog;

class LoginThrottle : public QObject {
  Q_OBJECT
 public:
  static constexpr uint32_t FailureWindowMs = 60 * 1000;
  static constexpr uint32_t RegistrationWindowMs = 60 * 60 * 1000;
  // The first delayed answer waits this long; each further one twice as long, up to the most.
  static constexpr uint32_t FirstDelayMs = 250;
  static constexpr uint32_t MaxDelayMs = 5000;
  // While answers wait, the tick is looked at this often.
  static constexpr int PollMs = 50;

  LoginThrottle(const settings::LoginLimits& limits, MessageLog& log, QObject* parent = nullptr);
  ~LoginThrottle() override;

  const settings::LoginLimits& Limits() const { return limits_; }
  // A reload's: counts already kept are weighed against the new figures from now on.
  void SetLimits(const settings::LoginLimits& limits) { limits_ = limits; }

  // What was guessed wrong: named in the log lines.
  enum class Guess { Login, Refill };

  // How long a login or refill from `address` must wait before it is answered, refused and
  // unchecked; 0 when it is checked now.
  uint32_t LoginDelay(const std::string& address);
  // True when only guesses of `address` still under way (counted as failed until answered)
  // put it or its network past the limit: a guess then waits for their answers instead of
  // being refused unchecked, so many users behind one address can log in at once. A guess
  // held back counts on /metrics under the limit that holds it, unless `counted` already.
  bool WaitsForGuesses(const std::string& address, bool counted);
  // A login or refill of `session` about to be checked: counted against its address and
  // network at once, as failed until GuessRight says otherwise, so that many sent together
  // cannot all pass the limit before the first is answered.
  void GuessStarted(const state::Session& session, Guess what);
  // The guess started last on `session` was right, or came to no answer (the connection
  // ended, the store failed, no user record was free): taken back.
  void GuessRight(const state::Session& session);
  // One failed login or refused refill on `session`: counted for the connection, and for its
  // address and network unless it was counted when it started. True when the connection has
  // used up its tries and is to be ended (logged here).
  bool LoginFailed(state::Session& session, Guess what = Guess::Login);
  // Books the next password check: how long it must wait so that the server checks no more
  // than its limit a second (0: now).
  uint32_t PasswordCheckDelay();
  // Runs `answer` once `ms` have passed on the tick.
  void AnswerLater(uint32_t ms, std::function<void()> answer);
  size_t WaitingAnswers() const { return waiting_.size(); }

  // Self-registration from `address`: false once it has made its accounts for the hour
  // (logged once a minute at most).
  bool MayRegister(const std::string& address);
  void Registered(const std::string& address);

  // A new connection from `address`: false when the address or its network already holds its
  // share of connections that have not logged in (logged once a minute at most, with the
  // count).
  bool Admit(const std::string& address);
  // The admitted connection counts against its address until it logs in or ends.
  void Opened(const state::Session& session);
  void LoggedIn(const state::Session& session);
  void Ended(const state::Session& session);
  // Connections not logged in of an address, or of a network as AddressPrefix names it.
  int Pending(const std::string& address) const;

 private:
  // Times of recent events per address, oldest first, at most `cap` kept.
  using Times = std::unordered_map<std::string, std::deque<uint32_t>>;
  static size_t Recent(Times& times, const std::string& address, uint32_t now, uint32_t window);
  static void Record(Times& times, const std::string& address, uint32_t now, size_t cap);
  // The delay once `failed` is past `limit`: doubling from the first up to the longest.
  static uint32_t DelayPast(size_t failed, size_t limit);
  bool AdmitOne(const std::string& key, int limit, Limit counted);
  // Counts one failure of `address` and of its network, logging when one passes its limit.
  void CountFailure(const std::string& address, Guess what);
  void ForgetPending(const state::Session& session);
  // The guess of `session` under way is answered: no longer counted as under way.
  void GuessAnswered(std::unordered_map<const state::Session*, std::string>::iterator it);
  void Sweep(uint32_t now);
  void ArmTimer();
  void RunDue();

  // One line at the first refusal, then at most one a minute, with the count since.
  settings::LoginLimits limits_;
  MessageLog& log_;
  Times failures_;
  Times registrations_;
  OncePerMinute registrationRefusals_;
  OncePerMinute pendingRefusals_;
  // Keyed by address and by network alike (a network's key holds a '/').
  std::unordered_map<std::string, int> pending_;
  std::unordered_map<const state::Session*, std::string> pendingSessions_;
  // Sessions whose guess under way is already counted as failed.
  std::unordered_map<const state::Session*, std::string> guessing_;
  // How many of those each address and network has.
  std::unordered_map<std::string, size_t> underWay_;
  uint32_t lastSweep_ = 0;
  // The password checks booked ahead: how far (in microseconds) the next free one lies past
  // `checksTick_`.
  uint64_t checksAheadUs_ = 0;
  uint32_t checksTick_ = 0;

  struct Waiting {
    uint32_t due;
    std::function<void()> answer;
  };
  std::vector<Waiting> waiting_;
  QTimer timer_;
};

}  // namespace zul::server
