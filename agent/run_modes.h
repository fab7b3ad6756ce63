// The agent's two run modes.
//
// Set mode is one foreground run that applies the desired transmit-power
// levels and stores what the access points report afterwards.
//
// Daemon mode: the launcher forks a supervisor, unless the pid file names a
// supervisor that still runs, and returns once the supervisor has written and
// locked the pid file (under systemd it then reports the service ready, with
// the supervisor as its main process). The supervisor then for ever forks one
// worker per collection cycle, waits for it and pauses poll_interval seconds.
// All database and SNMP work happens in workers, so nothing a cycle allocates
// or opens outlives it, and a worker that crashes costs one cycle.
//
// Every wait has an end. A worker still running after worker_deadline
// seconds (environment QUORVANE_WORKER_DEADLINE, 180 by default: three
// periods) is killed. A worker ended so, or by a signal, is said on standard
// error and kept as a gap record (db/gaps.h), which the next worker writes;
// so is a worker that is told to stop (SIGTERM, SIGINT), which ends within a
// second with status 128 + the signal's number. After each worker that exits 0 the
// supervisor pings systemd's watchdog; a worker that could not reach the
// database with spooling off exits with another status and is no complete
// cycle. SIGHUP is ignored by every process of
// the daemon.
//
// One cycle at a time, across restarts too: a worker holds the cycle lock
// (kCycleLockFile, which names it) for its whole life, and a supervisor
// forks a worker only once it holds that lock. A worker left running by a
// supervisor that was killed thus delays the next supervisor's first cycle;
// past the deadline that supervisor kills it.
#ifndef QUORVANE_AGENT_RUN_MODES_H_
#define QUORVANE_AGENT_RUN_MODES_H_

#include <chrono>

// Path of the pid file, relative to the working directory.
inline constexpr const char kPidFile[] = "../logs/quorvaneagent.pid";
// Locked by the running worker, and holding its id.
inline constexpr const char kCycleLockFile[] = "../logs/quorvaneagent.cycle";

// One set-mode run; returns the exit status: 1 when the database cannot be
// reached, otherwise the transmit-power result (0, or the code of the last
// fallback level applied).
int run_set_mode();

// The launcher's part of daemon mode; returns its exit status: 0 once the
// supervisor has written the pid file, 1 when the supervisor cannot be forked
// or cannot write the file (its message is on standard error by then), or
// when the pid file names a supervisor that is still running. program is
// argv[0], for messages.
int run_daemon_mode(const char* program);

// Writes the calling process's id to kPidFile, replacing the file, and keeps
// it open and locked for the life of the process. 1 when written, 0 (after a
// message on standard error) when it cannot be opened or written, or another
// live supervisor holds it.
int write_pid_file();

// The steps of one collection cycle, as a worker runs them; deadline is
// when the supervisor ends the worker. False when the cycle could not reach
// the database and, spooling being off, kept nothing: an incomplete cycle,
// counted in the outage's gap record (unspooled_outage.h).
bool run_worker_cycle(std::chrono::steady_clock::time_point deadline);

#endif  // QUORVANE_AGENT_RUN_MODES_H_
