#include "web/src/answers.h"

#include <algorithm>

#include "web/src/queries.h"

namespace qweb {

namespace {

// As many timeouts as the agent counts before it gives up on an answer.
constexpr int64_t kTimeoutsOfASilentAccessPoint = 5;

}  // namespace

bool access_point_up(int64_t timeouts, std::optional<int64_t> last_answer, int64_t now) {
  return timeouts < kTimeoutsOfASilentAccessPoint && last_answer && now - *last_answer <= kRecentSeconds;
}

std::optional<int64_t> answered_in_last_cycle(bool polled, const std::string& uptime, int64_t timeouts,
                                              std::optional<int64_t> last_complete_cycle) {
  if (!polled || uptime.empty() || timeouts != 0) return std::nullopt;
  return last_complete_cycle;
}

std::optional<int64_t> later_answer(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

std::optional<int64_t> AnswerTracker::observe(const std::string& mac, const std::string& uptime,
                                              std::optional<int64_t> newest_client, int64_t now) {
  std::optional<int64_t> changed_at;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, first_read] = seen_.try_emplace(mac, Seen{uptime, std::nullopt});
    Seen& seen = it->second;
    // The first read has nothing to compare with; a changed uptime means
    // the agent stored an answer since the previous read.
    if (!first_read && !uptime.empty() && uptime != seen.uptime) {
      seen.uptime = uptime;
      seen.changed_at = now;
    }
    changed_at = seen.changed_at;
  }
  return later_answer(changed_at, newest_client);
}

}  // namespace qweb
