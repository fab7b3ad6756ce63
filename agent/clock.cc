#include <cstdlib>
#include <ctime>

#include "agent/globals.h"

namespace {

bool replaying = false;
int32_t replay_time = 0;

}  // namespace

ReplayClock::ReplayClock(int32_t at) : was_set_(replaying), was_(replay_time) {
  replaying = true;
  replay_time = at;
}

ReplayClock::~ReplayClock() {
  replaying = was_set_;
  replay_time = was_;
}

int32_t get_time() {
  if (replaying) return replay_time;
#ifdef QUORVANE_TEST_CLOCK
  // Test builds only: a test fixes "now" so that what it stamps and what the
  // agent computes from the clock agree to the second, without waiting.
  if (const char* fixed = std::getenv("QUORVANE_TEST_TIME")) {
    return static_cast<int32_t>(std::strtol(fixed, nullptr, 10));
  }
#endif
  return static_cast<int32_t>(std::time(nullptr));
}
