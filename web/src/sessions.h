// Logged-in sessions and the brake on failed logins. Both live in memory
// only: a restart of the console logs everyone out. Thread-safe.
#ifndef QUORVANE_WEB_SESSIONS_H_
#define QUORVANE_WEB_SESSIONS_H_

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "web/src/accounts.h"

namespace qweb {

// 32 random bytes as 64 hex digits (OpenSSL's generator). Throws
// std::runtime_error when it has none.
std::string random_token();

class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kIdle{30};
  static constexpr std::chrono::hours kLongest{12};

  struct Session {
    std::string user;
    // The account's password hash at login: once the account's hash is
    // another (a new password) or the account is gone, the session is over.
    std::string password_hash;
    // The account's role as of the request (console.cc fills it from the
    // accounts), so that a changed role counts at once.
    Role role = Role::kViewer;
    std::string csrf_token;
    Clock::time_point created;
    Clock::time_point last_used;
  };
  struct Created {
    std::string id;  // the cookie's value
    std::string csrf_token;
  };

  Created create(const std::string& user, const std::string& password_hash);
  // The live session with this id, its idle time restarted; nullopt (and
  // the session forgotten) when it has ended.
  std::optional<Session> use(const std::string& id);
  void end(const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
};

// Whether the account of this session may change anything (the inventory,
// its secrets, the thresholds, alerts, accounts) and probe access points:
// admins may, viewers may not. This is the one place that decides it.
bool may_change_settings(const SessionStore::Session& session);

// Failed logins counted per client address: after kFree failures each
// further attempt must wait 1 s, 2 s, 4 s ... (at most kLongestWait) after
// the last failure. A success forgets the address.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFree = 3;
  static constexpr std::chrono::seconds kLongestWait{300};
  static constexpr size_t kMostRecords = 10000;

  // now: the clock the waits are measured on; tests give one they move.
  explicit LoginThrottle(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}

  // One login attempt from the address: the seconds it must still wait, or
  // 0 when it may check its password. An attempt let in counts as failed at
  // once, until succeeded() forgets the address, so that attempts made at
  // the same moment are not all let in before the first one has failed.
  long admit(const std::string& address);
  // The attempt let in has failed: its wait counts from now, the end of the
  // check, not from when the attempt was let in.
  void failed(const std::string& address);
  void succeeded(const std::string& address);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point allowed_at;
  };
  static Clock::duration wait_after(int failures);
  const std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::map<std::string, Record> records_;
};

}  // namespace qweb

#endif  // QUORVANE_WEB_SESSIONS_H_
