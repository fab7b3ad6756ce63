// When each access point last answered the agent. The database keeps no
// time of an answer, only its traces: the clients rows the agent stamps at
// every poll; the uptime it rewrites at every poll, whose changes the
// console notices between two of its own reads; and the end of the agent's
// last complete cycle, which polled every polled access point, beside each
// one's uptime and timeouts (answered_in_last_cycle). Thread-safe.
#ifndef QUORVANE_WEB_ANSWERS_H_
#define QUORVANE_WEB_ANSWERS_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qweb {

// Whether an access point counts as up: it answered within the last
// kRecentSeconds (see queries.h) and the agent counts fewer than five
// timeouts against it. `last_answer` is what AnswerTracker::observe gave.
bool access_point_up(int64_t timeouts, std::optional<int64_t> last_answer, int64_t now);

// The end of the agent's last complete cycle if the access point answered
// in that cycle, else nothing. Every cycle polls every access point that is
// polled (it has desired levels, or is monitored only); an answer stores its
// uptime and sets its timeouts back to 0, silence counts one more timeout.
// So one that is polled, with an uptime stored and no timeout counted,
// answered the last cycle that completed, however new it is and whether or
// not it has clients.
std::optional<int64_t> answered_in_last_cycle(bool polled, const std::string& uptime, int64_t timeouts,
                                              std::optional<int64_t> last_complete_cycle);

// The later of two times of an answer, either of which may be unknown.
std::optional<int64_t> later_answer(std::optional<int64_t> a, std::optional<int64_t> b);

class AnswerTracker {
 public:
  // Takes one read of an access point: the uptime text stored now and the
  // newest stamp of its clients (if any), at time `now`. Returns the latest
  // time it is known to have answered, if any.
  std::optional<int64_t> observe(const std::string& mac, const std::string& uptime,
                                 std::optional<int64_t> newest_client, int64_t now);

 private:
  struct Seen {
    std::string uptime;
    std::optional<int64_t> changed_at;  // when a read first saw this uptime, if it was a change
  };
  std::mutex mutex_;
  std::map<std::string, Seen> seen_;
};

}  // namespace qweb

#endif  // QUORVANE_WEB_ANSWERS_H_
