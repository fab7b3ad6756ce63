/*
 * Prints one timing line per phase to standard error when tracing is on. PhaseTimer takes both
 * clocks at construction; end() formats and writes the line, then clears phase_ so that the
 * destructor's call prints nothing more.
 */
#include "agent/phase_trace.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool phase_trace_on() {
  // The static initializer runs once per process, so later calls only read the flag.
  static const bool on = [] {
    const char* value = std::getenv("QUORVANE_PHASE_TRACE");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0 &&
           std::strcmp(value, "no") != 0;
  }();
  return on;
}

PhaseTimer::PhaseTimer(const char* phase, const std::string& detail) {
  if (!phase_trace_on()) return;
  phase_ = phase;
  detail_ = detail.empty() ? "-" : detail;
  // The wall clock places the line on the shared time line; the steady clock below measures the
  // duration without being moved by clock changes.
  wall_started_ = std::chrono::system_clock::now();
  started_ = std::chrono::steady_clock::now();
}

PhaseTimer::~PhaseTimer() { end(); }

void PhaseTimer::end() {
  if (phase_ == nullptr) return;
  const double took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
          .count();
  const double start = std::chrono::duration<double, std::milli>(
                           wall_started_.time_since_epoch())
                           .count();
  // A line is cut at 511 characters; snprintf still returns the full length, hence the min in the
  // write.
  char line[512];
  int length = std::snprintf(line, sizeof line, "trace %d %s %s %.1f %.1f\n",
                             static_cast<int>(getpid()), phase_, detail_.c_str(), start, took);
  // Cleared before the length test, so a failed format also ends the phase.
  phase_ = nullptr;
  if (length <= 0) return;
  // One write per line: a worker and its poller share standard error.
  ssize_t ignored = write(STDERR_FILENO, line, std::min<size_t>(length, sizeof line - 1));
  (void)ignored;
}
