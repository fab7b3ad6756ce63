// A timing trace of a worker's cycle, phase by phase, for finding where a
// cycle's time goes. Off unless QUORVANE_PHASE_TRACE is set (to anything but
// "", "0" or "no") when a process first asks; read once per process, so
// that a phase costs one test of a flag while it is off.
//
// Each traced phase prints one line to standard error when it ends:
//   trace <pid> <phase> <detail> <start> <milliseconds>
// <detail> names the access point a phase worked for ("-" when none);
// <start> is the wall clock at the phase's start in milliseconds since
// 1970, so that the lines of a worker and its poller, and the times a
// benchmark takes from outside, fall on one time line. Phases nest: an
// outer phase's time includes its inner ones'.
#ifndef QUORVANE_AGENT_PHASE_TRACE_H_
#define QUORVANE_AGENT_PHASE_TRACE_H_

#include <chrono>
#include <string>

bool phase_trace_on();

class PhaseTimer {
 public:
  // The phase begins now; `phase` must outlive the timer (a literal).
  explicit PhaseTimer(const char* phase, const std::string& detail = std::string());
  // Prints the phase's line, unless end() did.
  ~PhaseTimer();
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

  // Ends the phase before the scope does.
  void end();

 private:
  const char* phase_ = nullptr;  // null while tracing is off, and once printed
  std::string detail_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::system_clock::time_point wall_started_;
};

#endif  // QUORVANE_AGENT_PHASE_TRACE_H_
