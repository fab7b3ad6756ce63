// A fixed "now" for the agent's clock in test builds (see agent/clock.cc):
// the agent code of this process and every agent program it starts, which
// inherit the environment, read the time set here. Tests stamp rows against
// it and move it on instead of waiting for the clock.
#ifndef QUORVANE_TESTS_SUPPORT_FIXED_CLOCK_H_
#define QUORVANE_TESTS_SUPPORT_FIXED_CLOCK_H_

#include <stdlib.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace qtest {

class FixedClock {
 public:
  // Starts at the system's time, so that stamps still look like today's.
  FixedClock() : FixedClock(static_cast<int32_t>(std::time(nullptr))) {}
  explicit FixedClock(int32_t now) { set(now); }
  ~FixedClock() { unsetenv(kVariable); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  int32_t now() const { return now_; }
  void set(int32_t now) {
    now_ = now;
    setenv(kVariable, std::to_string(now).c_str(), 1);
  }
  void advance(int32_t seconds) { set(now_ + seconds); }

 private:
  static constexpr const char* kVariable = "QUORVANE_TEST_TIME";
  int32_t now_ = 0;
};

}  // namespace qtest

#endif  // QUORVANE_TESTS_SUPPORT_FIXED_CLOCK_H_
