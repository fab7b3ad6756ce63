// Polling an access point in a child process, so that the SNMP exchanges
// with two access points take place at the same time: a cycle spends nearly
// all of its time waiting for answers, and each access point answers on its
// own.
//
// The child does the SNMP part of the access point's turn (session, status,
// client walk, details) and nothing else: it never touches the database (the
// connection belongs to the parent), so the log rows it meets are kept in
// order (see divert_log_rows) and handed back with the polled state and the
// clients. The parent then writes them as the turn always did: the log rows,
// and for an access point that answered its state, its clients and their
// readings; the same rows as a turn taken in the parent, timestamps aside.
// Messages for standard error go there from the child directly.
#ifndef QUORVANE_AGENT_COLLECTOR_H_
#define QUORVANE_AGENT_COLLECTOR_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "agent/records.h"

// How the SNMP part of an access point's turn ended.
enum class PollOutcome {
  kNoSession,  // no session could be opened
  kNoStatus,   // the status query failed
  kCollected,  // status, clients and their details read (as far as they went)
};

class BackgroundPoll {
 public:
  // Forks the child, which polls a copy of the record's inventory fields.
  // Standard output and standard error must be flushed before.
  explicit BackgroundPoll(const ap_entry& ap);
  // Stops and reaps a child whose result was never taken.
  ~BackgroundPoll();
  BackgroundPoll(const BackgroundPoll&) = delete;
  BackgroundPoll& operator=(const BackgroundPoll&) = delete;

  // Waits for the child and takes its result: the record's polled fields,
  // node_list and node_count (which must be empty), the log texts in order
  // and the outcome. False when there is no whole result (the child could
  // not be started, or ended without one, as on exhausted memory): then
  // nothing was taken and the caller polls the access point itself.
  bool finish(ap_entry* ap, PollOutcome* outcome, std::vector<std::string>* log_texts);

 private:
  pid_t child_ = -1;
  int from_child_ = -1;
};

#endif  // QUORVANE_AGENT_COLLECTOR_H_
