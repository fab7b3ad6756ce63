/*
 * Keeps logged-in sessions and the per-address count of failed logins in two mutex-guarded maps. A
 * session is keyed by a random token; each lookup through use() tests its age and idle time, drops
 * it once ended, and restarts its idle time otherwise. The throttle expects admit() before every
 * password check and then exactly one of failed() or succeeded().
 */
#include "web/src/sessions.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace qweb {

// Each byte becomes two hex digits, high half first: byte 167 gives digits[10] and digits[7],
// "a7".
std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

SessionStore::Created SessionStore::create(const std::string& user, const std::string& password_hash) {
  // Both tokens are drawn before the lock is taken; if either draw throws, the map is left
  // untouched.
  Created created{random_token(), random_token()};
  Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  // Ended sessions go whenever a new one starts, so the map stays small.
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // A session ends at 30 minutes idle or 12 hours after creation, whichever comes first.
    bool ended = now - it->second.last_used > kIdle || now - it->second.created > kLongest;
    it = ended ? sessions_.erase(it) : std::next(it);
  }
  sessions_[created.id] = Session{user, password_hash, Role::kViewer, created.csrf_token, now, now};
  return created;
}

std::optional<SessionStore::Session> SessionStore::use(const std::string& id) {
  Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::nullopt;
  Session& session = found->second;
  // This is the same test as in create(), so an ended session that create() has not yet swept
  // still counts as gone.
  if (now - session.last_used > kIdle || now - session.created > kLongest) {
    sessions_.erase(found);
    return std::nullopt;
  }
  session.last_used = now;
  return session;
}

void SessionStore::end(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(id);
}

bool may_change_settings(const SessionStore::Session& session) { return session.role == Role::kAdmin; }

long LoginThrottle::admit(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = now_();
  auto found = records_.find(address);
  if (found != records_.end()) {
    Clock::duration left = found->second.allowed_at - now;
    if (left > Clock::duration::zero()) {
      // Rounded up, so that a client waiting that long is let in.
      return std::chrono::duration_cast<std::chrono::seconds>(left + std::chrono::seconds(1) - Clock::duration(1))
          .count();
    }
  }
  // Many guessing addresses must not grow the table without end: records
  // whose last wait ended long ago are forgotten.
  if (found == records_.end() && records_.size() >= kMostRecords) {
    const Clock::time_point stale = now - kLongestWait;
    for (auto it = records_.begin(); it != records_.end();) {
      it = it->second.allowed_at < stale ? records_.erase(it) : std::next(it);
    }
  }
  // The attempt is counted before it is checked. A new address gets failures 1 and no wait; its
  // third attempt waits 1 s, the fourth 2 s.
  Record& record = records_[address];
  ++record.failures;
  record.allowed_at = now + wait_after(record.failures);
  return 0;
}

LoginThrottle::Clock::duration LoginThrottle::wait_after(int failures) {
  if (failures < kFree) return Clock::duration::zero();
  // Capping the shift at 16 keeps it in range; from the eighth failure on, 2^n already exceeds 300
  // s, so kLongestWait is what counts.
  int doublings = std::min(failures - kFree, 16);
  return std::min<std::chrono::seconds>(std::chrono::seconds(1L << doublings), kLongestWait);
}

void LoginThrottle::failed(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = records_.find(address);
  if (found == records_.end()) return;
  // The max keeps any later time that another admit() for this address set meanwhile.
  found->second.allowed_at = std::max(found->second.allowed_at, now_() + wait_after(found->second.failures));
}

void LoginThrottle::succeeded(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.erase(address);
}

}  // namespace qweb
