// Child processes and temporary trees for tests.
#ifndef QUORVANE_TESTS_SUPPORT_PROCESS_H_
#define QUORVANE_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace qtest {

// The source tree and the build tree of this build.
std::string source_dir();
std::string binary_dir();

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunOptions {
  std::string cwd;                           // empty: the test's own
  std::map<std::string, std::string> env;    // added to (or replacing) the test's environment
  std::vector<std::string> unset_env;        // removed from the environment
  std::string stdin_text;                    // written to the child's standard input
  std::chrono::milliseconds timeout{60000};  // the child is killed after this
};

struct RunResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  int signal = 0;        // the signal that ended it, if any
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with its arguments and collects both output streams.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A background child whose standard streams go to files; killed (SIGTERM,
// then SIGKILL) on destruction if it still runs.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const RunOptions& options,
             const std::string& out_file, const std::string& err_file);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  pid_t pid() const { return pid_; }
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
};

// The ids of a process's children, from /proc.
std::vector<pid_t> child_pids(pid_t pid);

// The ids of a process's threads (its own id among them), in ascending
// order, from /proc; empty when it is gone.
std::vector<pid_t> thread_ids(pid_t pid);

// Whether the process runs: it exists and is not a zombie that its parent
// (or an init that reaps nothing) has not collected.
bool process_running(pid_t pid);

// A number that grows each time the process reaps a child: the minor page
// faults of its waited-for children (cminflt of /proc/<pid>/stat). Every
// child that ran has faulted at least once, so two readings differ when a
// child was reaped between them, however short its life. -1 when the
// process is gone.
long reaped_children_faults(pid_t pid);

// A TCP or UDP port on 127.0.0.1 that nothing listens on right now. It is
// released on return, so someone else may take it before the caller's
// server binds it: a server started on it must try again on another port
// when it does not come up (SnmpSim does).
int free_port(bool udp);

// A port of 127.0.0.1 held bound for the object's life and never served, so
// that nobody else can take it: a UDP request to it goes unanswered (the
// socket is never read), a TCP connect to it is refused (nothing listens).
class ReservedPort {
 public:
  explicit ReservedPort(bool udp);
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>", the peer syntax of Net-SNMP.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Polls cond every 50 ms until it holds or the time is up; returns cond().
template <class Cond>
bool wait_until(Cond cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return cond();
}

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

}  // namespace qtest

#endif  // QUORVANE_TESTS_SUPPORT_PROCESS_H_
