/*
 * Starts the bench-access-point program in the background on a free UDP port and reads its
 * counters from the standard output file it writes in a TempDir. Each counters line starts with
 * "answers ". counters() asks for a fresh line with SIGUSR1 and waits until the number of such
 * lines grows. stop() ends the process and parses the last line it printed. The destructor stops
 * the process if the constructor got it running.
 */
#include "tests/support/native_ap.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace qtest {

NativeAp::NativeAp(const NativeApOptions& options) {
  std::vector<std::string> argv = {binary_dir() + "/bin/bench-access-point", "--data",
                                   options.data_file};
  if (options.refuse_bulk_over_limit) argv.insert(argv.end(), {"--bulk-over-limit", "tooBig"});
  if (options.max_message_size != 0) {
    argv.insert(argv.end(), {"--max-message-size", std::to_string(options.max_message_size)});
  }
  if (!options.request_log.empty()) argv.insert(argv.end(), {"--request-log", options.request_log});
  RunOptions run;
  if (!options.community.empty()) run.env["QUORVANE_AP_COMMUNITY"] = options.community;
  const SnmpUser& user = options.v3_user;
  if (!user.name.empty()) {
    argv.insert(argv.end(), {"--v3-user", user.name, "--v3-auth",
                             user.auth_protocol.empty() ? "none" : user.auth_protocol,
                             "--v3-priv", user.priv_protocol.empty() ? "none" : user.priv_protocol});
    run.env["QUORVANE_AP_AUTH_PHRASE"] = user.auth_key;
    run.env["QUORVANE_AP_PRIV_PHRASE"] = user.priv_key;
  }
  // A free port may be taken before the access point binds it: it then
  // exits at once, and another port is tried.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Four tries in all. A start that exits at once makes the wait below end early, because
    // running() turns false. That try is then stopped and another port is taken.
    port_ = free_port(true);
    std::vector<std::string> args = argv;
    args.insert(args.end(), {"--port", std::to_string(port_)});
    process_ = std::make_unique<Background>(args, run, dir_.file("out"), dir_.file("err"));
    // This holds either when the program reports listening or when it has exited; the check below
    // tells the two apart.
    bool up = wait_until(
        [&] {
          return !process_->running() ||
                 read_file(dir_.file("out")).find("listening on") != std::string::npos;
        },
        std::chrono::milliseconds(20000));
    if (up && process_->running()) return;
    process_->stop();
  }
  throw std::runtime_error("bench-access-point did not come up:\n" + read_file(dir_.file("err")));
}

NativeAp::~NativeAp() {
  if (process_) process_->stop();
}

bool NativeAp::last_counters(NativeApCounters* out, int* lines) const {
  std::istringstream text(read_file(dir_.file("out")));
  std::string line, last;
  *lines = 0;
  while (std::getline(text, line)) {
    // Counting these lines lets counters() tell a new print from an old one: with 2 lines before
    // SIGUSR1, it waits until there are 3.
    if (line.compare(0, 8, "answers ") == 0) {
      last = line;
      ++*lines;
    }
  }
  NativeApCounters& c = *out;
  double cpu = 0;
  // With no such line, last is empty and sscanf returns EOF rather than 10, so the result is
  // false. The CPU figure is parsed only to match the format and is then dropped.
  return std::sscanf(last.c_str(),
                     "answers %lu cells %lu tooBig %lu truncated %lu dropped %lu refused %lu "
                     "largest %lu limit %lu mismatches %lu cpu %lf",
                     &c.answers, &c.cells, &c.too_big, &c.truncated, &c.dropped, &c.refused,
                     &c.largest, &c.limit, &c.mismatches, &cpu) == 10;
}

NativeApCounters NativeAp::counters() {
  NativeApCounters c;
  int before = 0, now = 0;
  last_counters(&c, &before);
  kill(process_->pid(), SIGUSR1);
  bool printed = wait_until([&] { return last_counters(&c, &now) && now > before; },
                            std::chrono::milliseconds(5000));
  if (!printed) {
    throw std::runtime_error("bench-access-point printed no counters:\n" +
                             read_file(dir_.file("err")));
  }
  return c;
}

NativeApCounters NativeAp::stop() {
  // The counters come from the line the program printed while ending, so they are read only after
  // the stop.
  process_->stop();
  NativeApCounters c;
  int lines = 0;
  if (!last_counters(&c, &lines)) {
    throw std::runtime_error("bench-access-point printed no counters:\n" +
                             read_file(dir_.file("out")) + read_file(dir_.file("err")));
  }
  return c;
}

}  // namespace qtest
