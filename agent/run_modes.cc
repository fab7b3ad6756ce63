#include "agent/run_modes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>

#include "agent/alert_mail.h"
#include "agent/cycle.h"
#include "agent/db/alerts.h"
#include "agent/db/connection.h"
#include "agent/db/gaps.h"
#include "agent/db/health.h"
#include "agent/db/inventory.h"
#include "agent/db/retention.h"
#include "agent/globals.h"
#include "agent/level_requests.h"
#include "agent/memory.h"
#include "agent/phase_trace.h"
#include "agent/records.h"
#include "agent/settings.h"
#include "agent/settings_file.h"
#include "agent/snmp/tx_levels.h"
#include "agent/spooled_cycle.h"
#include "agent/unspooled_outage.h"

namespace {

constexpr Setting kWorkerDeadline{"worker_deadline", "QUORVANE_WORKER_DEADLINE", "180"};

// The supervisor's open pid file. It holds an exclusive lock on the file for
// as long as the supervisor lives; the kernel drops the lock when the process
// ends, however it ends, so the lock tells a live supervisor from a file left
// behind by one that has ended (whose id may since name another process).
int pid_file_lock = -1;

// The id in the pid file when a live supervisor holds it, else 0.
pid_t live_supervisor() {
  int fd = open(kPidFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  pid_t holder = 0;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    char text[32] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    holder = n > 0 ? static_cast<pid_t>(std::atoi(text)) : 0;
    // Locked but not yet written: the supervisor is between lock and write.
    if (holder <= 0) holder = -1;
  }
  close(fd);
  return holder;
}

// Sleeps the whole number of seconds even when a signal cuts a sleep short.
void pause_seconds(unsigned seconds) {
  while (seconds > 0) seconds = sleep(seconds);
}

// Output still buffered at a fork would be written twice, once per process.
void flush_standard_streams() {
  std::fflush(stdout);
  std::fflush(stderr);
}

// Tells systemd, when it started the agent (NOTIFY_SOCKET set); without it
// this does nothing.
void tell_service_manager(const std::string& state) { sd_notify(0, state.c_str()); }

// How long a worker may take; read afresh for each cycle. The settings are
// then forgotten again, so that a worker reads the file as it stands at its
// own cycle and the supervisor keeps no copy of its secrets.
long worker_deadline_seconds() {
  long seconds = setting_seconds(kWorkerDeadline);
  forget_settings_file();
  return seconds;
}

// A worker that ended without finishing its cycle: said on standard error
// and kept as a gap record, which the next worker that connects writes.
void record_worker_gap(int32_t started, const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  note_cycle_gap(gap_kind::kWorkerEnded, started, text);
}

std::string signal_text(int signal_number) {
  return std::to_string(signal_number) + " (" + strsignal(signal_number) + ")";
}

// What a worker's stop signal appends to the pending gap records, made
// before the handler may run (nothing that formats or allocates is safe in
// a signal handler): the path, and the line around its end time.
struct StopRecord {
  std::string path;
  std::string before_time[2];  // by signal: SIGTERM, SIGINT
  std::string after_time[2];
  std::string message[2];
};
StopRecord* stop_record = nullptr;

void prepare_stop_record(int32_t started) {
  static StopRecord record;
  record.path = pending_gaps_file();
  for (int i = 0; i < 2; ++i) {
    const int signal_number = i == 0 ? SIGTERM : SIGINT;
    gap_record gap;
    gap.kind = gap_kind::kWorkerEnded;
    gap.fromtimestamp = started;
    gap.totimestamp = 0;
    gap.cyclecount = 1;
    gap.detail = "Worker " + std::to_string(getpid()) + " stopped by signal " +
                 signal_text(signal_number) + " during its cycle.";
    // The line is "kind, no access point, from, to, count, detail" with tabs
    // between: the end time 0 is cut out and put in by the handler.
    const std::string line = encode_gap_line(gap);
    const size_t to = std::strlen(gap_kind_name(gap.kind)) + 2 +
                      std::to_string(gap.fromtimestamp).size() + 1;
    assert(line.compare(to, 2, "0\t") == 0 && "the end time follows the start time");
    record.before_time[i] = line.substr(0, to);
    record.after_time[i] = line.substr(to + 1) + "\n";
    record.message[i] = gap.detail + "\n";
  }
  stop_record = &record;
}

[[noreturn]] void end_worker_on_signal(int signal_number) {
  // The cycle's statements so far are committed one by one; the one under
  // way is lost with the connection, and the next cycle polls afresh.
  const int i = signal_number == SIGTERM ? 0 : 1;
  if (stop_record != nullptr) {
    char line[1024];
    size_t at = 0;
    auto put = [&](const char* text, size_t length) {
      length = std::min(length, sizeof line - at);
      std::memcpy(line + at, text, length);
      at += length;
    };
    const std::string& before = stop_record->before_time[i];
    const std::string& after = stop_record->after_time[i];
    put(before.data(), before.size());
    char digits[24];
    size_t count = 0;
    for (unsigned long now = static_cast<unsigned long>(time(nullptr)); count == 0 || now != 0;
         now /= 10) {
      digits[count++] = static_cast<char>('0' + now % 10);
    }
    while (count > 0 && at < sizeof line) line[at++] = digits[--count];
    put(after.data(), after.size());
    // One write of the whole line, as every writer of the file does.
    int fd = open(stop_record->path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ssize_t ignored = write(fd, line, at);
      (void)ignored;
      close(fd);
    }
    const std::string& message = stop_record->message[i];
    ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
    (void)ignored;
  }
  _exit(128 + signal_number);
}

// A worker told to stop (SIGTERM, SIGINT) ends at once, with a non-zero
// status and a fact for the next worker. Installed again after connecting,
// since the database client may put its own handler in place, which cuts
// the connection and lets the cycle run on with every write failing.
void install_stop_handlers() {
  struct sigaction action = {};
  action.sa_handler = end_worker_on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// A worker's exit status for a cycle that could not reach the database
// (spooling off): not complete, so the watchdog is not fed for it, and no
// gap of its own, since the outage is recorded as one once it ends.
constexpr int kNoDatabaseStatus = 3;

// A worker's whole life: one cycle, then exit 0 (kNoDatabaseStatus when it
// had no database). It never returns.
[[noreturn]] void work_one_cycle(long deadline_seconds) {
  // Counted from the fork, as the supervisor's alarm is.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds);
  // The supervisor's deadline handler is not the worker's.
  signal(SIGALRM, SIG_DFL);
  prepare_stop_record(get_time());
  install_stop_handlers();
  bool complete = false;
  try {
    PhaseTimer timer("cycle");
    complete = run_worker_cycle(deadline);
  } catch (const std::bad_alloc&) {
    exit_out_of_memory(kOutOfMemory);
  }
  flush_standard_streams();
  std::exit(complete ? 0 : kNoDatabaseStatus);
}

// The worker the deadline applies to, and whether it was ended for it. The
// alarm's handler kills the worker itself, so that no moment between
// setting the alarm and waiting can lose it.
volatile sig_atomic_t worker_on_the_clock = 0;
volatile sig_atomic_t worker_deadline_passed = 0;

void end_late_worker(int) {
  pid_t worker = worker_on_the_clock;
  if (worker > 0) {
    kill(worker, SIGKILL);
    worker_deadline_passed = 1;
  }
}

// Waits until the worker has ended, killing it at its deadline; its wait
// status. It is reaped only once the alarm is off, so that the alarm can
// never kill a process that took over the reaped id.
int wait_for_worker(pid_t worker, long deadline_seconds, bool* deadline_passed) {
  worker_deadline_passed = 0;
  worker_on_the_clock = worker;
  alarm(static_cast<unsigned>(deadline_seconds));
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(worker), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  alarm(0);
  worker_on_the_clock = 0;
  *deadline_passed = worker_deadline_passed != 0;
  int status = 0;
  while (waitpid(worker, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// What a worker's end leaves for a person to find. A worker that ended on
// its stop handler has already said so itself.
void record_worker_end(pid_t worker, int32_t started, int status, bool deadline_passed,
                       long deadline_seconds) {
  const std::string who = "Worker " + std::to_string(worker);
  if (deadline_passed) {
    record_worker_gap(started, who + " was still running at its deadline of " + std::to_string(deadline_seconds) +
           " seconds and was ended; its cycle is incomplete.");
  } else if (WIFSIGNALED(status)) {
    record_worker_gap(started, who + " ended by signal " + signal_text(WTERMSIG(status)) +
           "; its cycle is incomplete.");
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 &&
             WEXITSTATUS(status) != kNoDatabaseStatus) {
    // A worker without the database has said so, and its outage is recorded
    // as a whole once it ends.
    const int code = WEXITSTATUS(status);
    const std::string text = who + " ended with status " + std::to_string(code) +
                             "; its cycle is incomplete.";
    if (code == 128 + SIGTERM || code == 128 + SIGINT) {
      std::fprintf(stderr, "%s\n", text.c_str());
    } else {
      record_worker_gap(started, text);
    }
  }
}

// The cycle lock: held by the running worker (see take_cycle_lock).
// Locked, waiting up to the deadline for a worker of an earlier supervisor
// and ending it past that; -1 when the lock cannot be had (the cycle is
// skipped, since two at once would store every reading twice).
int take_cycle_lock(long deadline_seconds) {
  int fd = open(kCycleLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "Unable to open %s: %s; the cycle is skipped.\n", kCycleLockFile,
                 std::strerror(errno));
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  // A worker left by an earlier supervisor (killed or restarted) runs on.
  char text[32] = {};
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  const pid_t holder = n > 0 ? static_cast<pid_t>(std::atoi(text)) : 0;
  std::fprintf(stderr,
               "A worker of an earlier start (process %d) is still running; the next cycle "
               "waits for it.\n",
               static_cast<int>(holder));
  auto wait_for_lock = [fd](long seconds) {
    for (long tenths = seconds * 10; tenths > 0; --tenths) {
      usleep(100000);
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    }
    return false;
  };
  if (wait_for_lock(deadline_seconds)) return fd;
  if (holder > 0) {
    kill(holder, SIGKILL);
    record_worker_gap(get_time() - static_cast<int32_t>(deadline_seconds), "Worker " + std::to_string(holder) + " of an earlier start was still running at its " +
           "deadline of " + std::to_string(deadline_seconds) + " seconds and was ended.");
    if (wait_for_lock(5)) return fd;
  }
  std::fprintf(stderr, "The cycle lock %s is still held; the cycle is skipped.\n", kCycleLockFile);
  close(fd);
  return -1;
}

// Hands the lock to the worker: its id in the file, for a later supervisor
// to name (followed by `role`, which tells a person what holds it); the
// supervisor's copy closed, so that the lock lives exactly as long as the
// worker.
void hand_cycle_lock(int fd, pid_t worker, const char* role = "") {
  std::string id = std::to_string(worker) + role;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
    std::fprintf(stderr, "Unable to write %s: %s\n", kCycleLockFile, std::strerror(errno));
  }
  close(fd);
}

// A child of the pause ends with the supervisor that forked it, however the
// supervisor ends: left alone it would run out the pause for nobody, hold
// the cycle lock a restarted daemon waits for, and keep applying levels
// that the person stopping the agent meant to stop. A request it was
// applying stays unfinished, to be closed later as expired.
void end_with_supervisor(pid_t supervisor) {
  // SIGTERM rather than SIGKILL: the child defers it while in the database.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    std::fprintf(stderr, "The level request watcher cannot be tied to the supervisor: %s; it ends "
                 "with its pause.\n", std::strerror(errno));
  }
  // A supervisor that died between the fork and the prctl left nothing to
  // signal: this child already belongs to another parent.
  if (getppid() != supervisor) _exit(0);
}

// The pause before the next cycle, spent by a child that takes the
// console's apply-now requests (level_requests.h) for poll_interval seconds,
// attached to the database only while it looks. It holds the cycle lock as a
// worker does, so that no cycle (of this supervisor or of one started
// meanwhile) touches an access point while its levels are set; past the
// worker deadline it is killed like a worker, and it ends with the
// supervisor. The pause lasts poll_interval seconds whatever the child does,
// plus the time a request under way at its end takes to finish.
void pause_between_cycles(long deadline_seconds) {
  const int32_t until = get_time() + poll_interval;
  int lock = open(kCycleLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    lock = -1;
  }
  pid_t watcher = -1;
  if (lock >= 0) {
    flush_standard_streams();
    const pid_t supervisor = getpid();
    watcher = fork();
    if (watcher == 0) {
      end_with_supervisor(supervisor);
      close(pid_file_lock);
      signal(SIGALRM, SIG_DFL);
      try {
        watch_level_requests(until);
      } catch (const std::bad_alloc&) {
        exit_out_of_memory(kOutOfMemory);
      }
      flush_standard_streams();
      std::exit(0);
    }
    if (watcher < 0) {
      std::fprintf(stderr, "Fork of the level request watcher failed: %s; requests wait for the "
                   "next pause.\n", std::strerror(errno));
      close(lock);
    } else {
      hand_cycle_lock(lock, watcher, " levels");
      bool deadline_passed = false;
      const int status = wait_for_worker(watcher, poll_interval + deadline_seconds, &deadline_passed);
      std::string how;
      if (deadline_passed) {
        how = "was still running at its deadline and was ended";
      } else if (WIFSIGNALED(status)) {
        how = "ended by signal " + signal_text(WTERMSIG(status));
      } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        how = "ended with status " + std::to_string(WEXITSTATUS(status));
      }
      if (!how.empty()) {
        std::fprintf(stderr, "The level request watcher %d %s; a request it was applying stays "
                     "unfinished.\n", static_cast<int>(watcher), how.c_str());
      }
    }
  }
  const int32_t left = until - get_time();
  if (left > 0) pause_seconds(static_cast<unsigned>(left));
}

// ready is the write end of the launcher's pipe: one byte on it says the pid
// file is written and locked; its closing without one says the supervisor
// gave up.
[[noreturn]] void supervise(const char* program, int ready) {
  // A hang-up (the terminal that started the launcher closing) does not stop
  // the agent: every worker reads the settings afresh, so there is nothing
  // to reload either. Workers and pollers inherit this.
  signal(SIGHUP, SIG_IGN);
  struct sigaction deadline = {};
  deadline.sa_handler = end_late_worker;
  sigemptyset(&deadline.sa_mask);
  sigaction(SIGALRM, &deadline, nullptr);
  if (!write_pid_file()) {
    flush_standard_streams();
    std::exit(1);
  }
  ssize_t told;
  do {
    told = write(ready, "1", 1);
  } while (told < 0 && errno == EINTR);
  // Workers must not hold the pipe open, nor the launcher wait for them.
  close(ready);
  while (true) {
    const long deadline_seconds = worker_deadline_seconds();
    const int cycle_lock = take_cycle_lock(deadline_seconds);
    if (cycle_lock < 0) {
      pause_seconds(static_cast<unsigned>(poll_interval));
      continue;
    }
    flush_standard_streams();
    const int32_t started = get_time();
    pid_t worker = fork();
    if (worker == 0) {
      // A worker that outlives a killed supervisor must not keep the pid
      // file's lock, or it would hold back a restart; it keeps the cycle's,
      // which holds back only the next supervisor's first cycle.
      close(pid_file_lock);
      work_one_cycle(deadline_seconds);
    }
    if (worker < 0) {
      std::fprintf(stderr, "%s: fork of child failed: %s\n", program, std::strerror(errno));
      close(cycle_lock);
    } else {
      hand_cycle_lock(cycle_lock, worker);
      bool deadline_passed = false;
      // From here until the worker is reaped; beside the worker's own
      // "cycle" it shows what its start and its exit cost.
      PhaseTimer reaped("worker");
      int status = wait_for_worker(worker, deadline_seconds, &deadline_passed);
      reaped.end();
      record_worker_end(worker, started, status, deadline_passed, deadline_seconds);
      // A complete cycle: the watchdog learns the supervisor still cycles.
      if (!deadline_passed && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        tell_service_manager("WATCHDOG=1");
      }
      pause_between_cycles(deadline_seconds);
      continue;
    }
    pause_seconds(static_cast<unsigned>(poll_interval));
  }
}

}  // namespace

int write_pid_file() {
  int id = static_cast<int>(getpid());
  // Not truncated at open: the file is emptied only once the lock is ours, so
  // a supervisor that loses a race of two starts leaves the winner's id alone.
  int fd = open(kPidFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "Unable to open the pid file %s for writing.\n", kPidFile);
    return 0;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "Another supervisor holds the pid file %s.\n", kPidFile);
    close(fd);
    return 0;
  }
  char text[16];
  int length = std::snprintf(text, sizeof text, "%d", id);
  if (ftruncate(fd, 0) != 0 || write(fd, text, static_cast<size_t>(length)) != length) {
    std::fprintf(stderr, "Unable to write the pid file %s: %s\n", kPidFile, std::strerror(errno));
    close(fd);
    return 0;
  }
  pid_file_lock = fd;
  return 1;
}

bool run_worker_cycle(std::chrono::steady_clock::time_point deadline) {
  // Forked before the database is opened: see prepare_background_poller.
  prepare_background_poller();
  if (spooling_on()) {
    run_spooling_worker_cycle(install_stop_handlers, deadline);
    return true;
  }
  const int32_t cycle_start = get_time();
  if (!odbc_connect(&db_env, &db_conn)) {
    note_cycle_without_database(cycle_start);
    return false;
  }
  install_stop_handlers();
  // Gaps noted while no process could write them: the supervisor's, and
  // those of workers that had no database.
  write_pending_gaps();
  record_unspooled_outage_end();
  odbc_get_config();
  odbc_get_APs();
  poll_all_aps();
  free_ap_list();
  check_alerts();
  std::optional<int32_t> unmailed = mail_new_alerts(cycle_start);
  prune_signals();
  odbc_set_status();
  odbc_set_health({get_time(), 0, unmailed});
  odbc_disconnect(db_env, db_conn);
  return true;
}

int run_set_mode() {
  if (!odbc_connect(&db_env, &db_conn)) return 1;
  odbc_get_APs();
  int result = set_tx_levels();
  refresh_all_aps();
  free_ap_list();
  odbc_disconnect(db_env, db_conn);
  return result;
}

int run_daemon_mode(const char* program) {
  // Two supervisors would each run a cycle a minute and store every reading
  // twice, doubling the counts the alert rules rely on.
  if (pid_t running = live_supervisor(); running != 0) {
    if (running > 0) {
      std::fprintf(stderr, "%s: already running as process %d (pid file %s)\n", program,
                   static_cast<int>(running), kPidFile);
    } else {
      std::fprintf(stderr, "%s: already running (pid file %s)\n", program, kPidFile);
    }
    return 1;
  }
  // The launcher returns once the pid file names the supervisor: a service
  // manager reads the file as soon as the launcher has ended, and a
  // supervisor that cannot take the file is a failed start, not a success.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "%s: pipe failed: %s\n", program, std::strerror(errno));
    return 1;
  }
  flush_standard_streams();
  pid_t supervisor = fork();
  if (supervisor < 0) {
    std::fprintf(stderr, "%s: fork of parent failed: %s\n", program, std::strerror(errno));
    close(ready[0]);
    close(ready[1]);
    return 1;
  }
  if (supervisor == 0) {
    close(ready[0]);
    supervise(program, ready[1]);
  }
  close(ready[1]);
  char byte = 0;
  ssize_t got;
  do {
    got = read(ready[0], &byte, 1);
  } while (got < 0 && errno == EINTR);
  close(ready[0]);
  if (got != 1) return 1;
  // The supervisor holds the pid file: under systemd it is the service's
  // main process from now on, which its watchdog pings come from.
  tell_service_manager("READY=1\nMAINPID=" + std::to_string(supervisor));
  return 0;
}
