// History retention: readings older than the setting keep_signals_days
// (environment QUORVANE_KEEP_SIGNALS_DAYS) are deleted at the end of a
// cycle. 0, the default, keeps every reading, as the signals table always
// did; a value that is not a whole number keeps everything too (and says so
// on standard error). The alert rules look back at most 32,767 cycles of a
// minute (under 23 days), so 23 days or more leave every rule's window whole.
#ifndef QUORVANE_AGENT_DB_RETENTION_H_
#define QUORVANE_AGENT_DB_RETENTION_H_

// Deletes readings stamped before now minus the kept days, in batches of
// kPruneBatch rows, each committed on its own, until none is left or a
// batch ran past the cycle's pruning budget of a few seconds: a long
// history (a setting lowered, or turned on late) is worked off over several
// cycles rather than stalling one. Failures print "Error pruning signals
// (prune_signals)." and end the pruning of this cycle.
void prune_signals();

inline constexpr int kPruneBatch = 5000;

#endif  // QUORVANE_AGENT_DB_RETENTION_H_
