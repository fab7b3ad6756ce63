// The native simulated access point (bench-access-point) for tests: serves a
// data file from memory on a free UDP port of 127.0.0.1 over version 2c and
// version 3, stopped when the object goes away.
#ifndef QUORVANE_TESTS_SUPPORT_NATIVE_AP_H_
#define QUORVANE_TESTS_SUPPORT_NATIVE_AP_H_

#include <memory>
#include <string>

#include "tests/support/process.h"
#include "tests/support/snmpsim.h"

namespace qtest {

struct NativeApOptions {
  std::string data_file;
  std::string community;                // empty: version 2c not served
  SnmpUser v3_user;                     // empty name: version 3 not served
  size_t max_message_size = 0;          // 0: the access point's default (1,472)
  bool refuse_bulk_over_limit = false;  // a GETBULK answer over it: tooBig, not cut
  std::string request_log;              // empty: none kept (see bench-access-point)
};

// What the access point counted, from the line it prints when it ends.
struct NativeApCounters {
  unsigned long answers = 0, cells = 0, too_big = 0, truncated = 0, dropped = 0, refused = 0;
  unsigned long largest = 0, limit = 0, mismatches = 0;
};

class NativeAp {
 public:
  // Starts the access point and waits (bounded) until it listens; throws
  // std::runtime_error, with its output, when it does not.
  explicit NativeAp(const NativeApOptions& options);
  ~NativeAp();
  NativeAp(const NativeAp&) = delete;
  NativeAp& operator=(const NativeAp&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Its counters so far, while it keeps serving (it prints them on
  // SIGUSR1); throws when none come within a few seconds.
  NativeApCounters counters();
  // Stops it and reads its counters; throws when it printed none.
  NativeApCounters stop();

 private:
  // The counters of the last such line of its output; false when none.
  bool last_counters(NativeApCounters* out, int* lines) const;

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Background> process_;
};

}  // namespace qtest

#endif  // QUORVANE_TESTS_SUPPORT_NATIVE_AP_H_
