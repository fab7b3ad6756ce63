#include "agent/run_modes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/alert_mail.h"
#include "agent/cycle.h"
#include "agent/db/alerts.h"
#include "agent/db/connection.h"
#include "agent/db/inventory.h"
#include "agent/db/retention.h"
#include "agent/globals.h"
#include "agent/memory.h"
#include "agent/records.h"
#include "agent/snmp/tx_levels.h"

namespace {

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

// A worker's whole life: one cycle, then exit 0. It never returns.
[[noreturn]] void work_one_cycle() {
  try {
    run_worker_cycle();
  } catch (const std::bad_alloc&) {
    exit_out_of_memory(kOutOfMemory);
  }
  flush_standard_streams();
  std::exit(0);
}

// Waits until the worker has ended; its status does not matter.
void wait_for_worker(pid_t worker) {
  int status = 0;
  while (true) {
    pid_t ended = waitpid(worker, &status, 0);
    if (ended == worker) return;
    // Only an interruption is worth waiting again for; with no such child
    // there is nothing left to wait for.
    if (ended < 0 && errno != EINTR) return;
  }
}

// ready is the write end of the launcher's pipe: one byte on it says the pid
// file is written and locked; its closing without one says the supervisor
// gave up.
[[noreturn]] void supervise(const char* program, int ready) {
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
    flush_standard_streams();
    pid_t worker = fork();
    if (worker == 0) {
      // A worker that outlives a killed supervisor must not keep the lock, or
      // it would hold back a restart until its cycle ends.
      close(pid_file_lock);
      work_one_cycle();
    }
    if (worker < 0) {
      std::fprintf(stderr, "%s: fork of child failed: %s\n", program, std::strerror(errno));
    } else {
      wait_for_worker(worker);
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

void run_worker_cycle() {
  if (!odbc_connect(&db_env, &db_conn)) return;
  const int32_t cycle_start = get_time();
  odbc_get_config();
  odbc_get_APs();
  poll_all_aps();
  free_ap_list();
  check_alerts();
  mail_new_alerts(cycle_start);
  prune_signals();
  odbc_set_status();
  odbc_disconnect(db_env, db_conn);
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
  return got == 1 ? 0 : 1;
}
