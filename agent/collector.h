// Polling an access point in a child process, so that the SNMP exchanges
// with two access points take place at the same time: a cycle spends nearly
// all of its time waiting for answers, and each access point answers on its
// own.
//
// The child is forked before the worker opens the database (a process with
// database engine threads must not fork) and waits until it is handed an
// access point's inventory fields. It then takes the SNMP part of the turn
// (poll_access_point) and nothing else: it never touches the database, so
// the log rows it meets are kept in order (see divert_log_rows) and handed
// back with the polled state and the clients, for the parent to store as a
// turn taken there stores them. Messages for standard error go there from
// the child directly. The child dies with its parent, however the parent
// ends, and holds none of the parent's descriptors but its two pipes.
#ifndef QUORVANE_AGENT_COLLECTOR_H_
#define QUORVANE_AGENT_COLLECTOR_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/cycle.h"
#include "agent/records.h"

class Poller {
 public:
  using Clock = std::chrono::steady_clock;

  // How waiting for the child's result ended.
  enum class Ending {
    kResult,    // a whole result was taken
    kNoResult,  // the child could not be started or ended without a result
    kDeadline,  // no result by the deadline: the child was killed
  };

  // Forks the child, which waits for start(). Standard output and standard
  // error must be flushed before.
  Poller();
  // Kills and reaps a child whose result was never taken; a child never
  // started ends quietly.
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Hands the child a copy of the record's inventory fields; it starts
  // polling at once. False when the child is gone.
  bool start(const ap_entry& ap);

  // Waits until the deadline for the child's result and takes it: the
  // record's polled fields, node_list and node_count (which must be empty),
  // the log texts in order and the outcome. Past the deadline the child is
  // killed. For kNoResult and kDeadline nothing was taken, and *why says
  // what became of the child, for the log.
  Ending finish(ap_entry* ap, Clock::time_point deadline, PollOutcome* outcome,
                std::vector<std::string>* log_texts, std::string* why);

 private:
  // Reaps the child, killing it first if asked; its wait status, or -1.
  int stop_child(bool kill_first);

  pid_t child_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

#endif  // QUORVANE_AGENT_COLLECTOR_H_
