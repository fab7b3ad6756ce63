#include "agent/run_modes.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/cycle.h"
#include "agent/db/alerts.h"
#include "agent/db/inventory.h"
#include "agent/db/odbc_link.h"
#include "agent/globals.h"
#include "agent/memory.h"
#include "agent/records.h"
#include "agent/snmp/tx_levels.h"

namespace {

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

[[noreturn]] void supervise(const char* program) {
  if (!write_pid_file()) {
    flush_standard_streams();
    std::exit(1);
  }
  while (true) {
    flush_standard_streams();
    pid_t worker = fork();
    if (worker == 0) work_one_cycle();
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
  FILE* file = std::fopen(kPidFile, "w");
  if (file == nullptr) {
    std::fprintf(stderr, "Unable to open the pid file %s for writing.\n", kPidFile);
    return 0;
  }
  std::fprintf(file, "%d", id);
  std::fclose(file);
  return 1;
}

void run_worker_cycle() {
  if (!odbc_connect(&db_env, &db_conn)) return;
  odbc_get_config();
  odbc_get_APs();
  poll_all_aps();
  free_ap_list();
  check_alerts();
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
  flush_standard_streams();
  pid_t supervisor = fork();
  if (supervisor < 0) {
    std::fprintf(stderr, "%s: fork of parent failed: %s\n", program, std::strerror(errno));
    return 1;
  }
  if (supervisor == 0) supervise(program);
  return 0;
}
