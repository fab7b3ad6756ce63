// Facts that a process without a database connection hands to the next
// worker, which writes each as a logs row: the supervisor's word that a
// worker ended by a signal or at its deadline, and a worker's own when it is
// told to stop. So every ended worker leaves a row a person finds later,
// even when nothing that saw it end could write to the database.
//
// The facts wait in kHandoffFile, one line each: the time in Unix seconds,
// a blank, the text. A worker takes the file by renaming it to
// kHandoffTakenFile before it writes the rows and removes that once they
// are written, so a worker that dies in between leaves them to the next.
#ifndef QUORVANE_AGENT_HANDOFF_H_
#define QUORVANE_AGENT_HANDOFF_H_

// Relative to the working directory, beside the pid file.
inline constexpr const char kHandoffFile[] = "../logs/quorvaneagent.handoff";
inline constexpr const char kHandoffTakenFile[] = "../logs/quorvaneagent.handoff.taken";

// Appends one fact, stamped with the current time. Async-signal-safe (open,
// write, close and time only), so that a signal handler may call it; text
// is one line without its end. False when it could not be written.
bool hand_to_next_worker(const char* text);

// Writes every fact handed on as a logs row "<text> (at <UTC time>)", in the
// order handed, and removes them. Called by a worker once it has connected.
void record_handed_facts();

#endif  // QUORVANE_AGENT_HANDOFF_H_
