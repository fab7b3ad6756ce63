// Process-wide settings and the clock of the agent.
#ifndef QUORVANE_AGENT_GLOBALS_H_
#define QUORVANE_AGENT_GLOBALS_H_

#include <cstdint>

// Seconds the supervisor pauses after each cycle; also the length of one
// cycle in the alert windows. Fixed when the program is built.
extern const int32_t poll_interval;

// The current time in whole seconds since 1970-01-01 UTC: the one source of
// every timestamp the agent writes.
int32_t get_time();

// While a spooled cycle is written, get_time() gives the time each of its
// rows was taken at instead of now, so that the rows keep their original
// timestamps through the same writers. Nests; single-threaded.
class ReplayClock {
 public:
  explicit ReplayClock(int32_t at);
  ~ReplayClock();
  ReplayClock(const ReplayClock&) = delete;
  ReplayClock& operator=(const ReplayClock&) = delete;

 private:
  bool was_set_;
  int32_t was_;
};

#endif  // QUORVANE_AGENT_GLOBALS_H_
