// Applying the operator's transmit-power levels to the access points.
#ifndef QUORVANE_AGENT_SNMP_TX_LEVELS_H_
#define QUORVANE_AGENT_SNMP_TX_LEVELS_H_

#include <cstdint>

#include "agent/records.h"
#include "core/snmp_session.h"

// Walks ap_list from its head and sends each access point five SETs, one per
// transmit-power object, with the levels of its record as signed INTEGERs:
// radio1clienttxlevel, radio2clienttxlevel, radio1ofdmtxlevel,
// radio1ccktxlevel, radio2txlevel.
//
// When the access point refuses radio2clienttxlevel, radio1ofdmtxlevel or
// radio2txlevel, the record's field takes the fallback level 5, 7 or 5, the
// result code becomes 2, 3 or 2, and the fallback is sent. A refusal is not
// reported; a refused fallback, or a refused level without a fallback, is
// sent once more and then left. Timeouts (a logs row) and other failed
// exchanges (a line in the library's log) neither fall back nor change the
// code.
//
// An access point marked monitor-only is passed over: no session, no SET.
// The walk stops at the first access point without a session. Returns the
// code of the last fallback applied over the whole run, 0 when none was.
int set_tx_levels();

// How the SETs of one transmit-power object ended.
enum class LevelResult {
  kApplied,    // accepted as desired
  kFallback,   // the desired level refused, the fallback accepted
  kRefused,    // refused, fallback and repeat included
  kNoAnswer,   // a request timed out
  kFailed,     // the library failed to send or build the request
  kNotSent,    // an earlier object's request could not be built
};

// One object's outcome: the level desired and the level last sent.
struct LevelOutcome {
  const char* column;  // the accesspoints column the object is read back into
  int16_t desired = 0;
  int16_t sent = 0;
  LevelResult result = LevelResult::kNotSent;
};

inline constexpr int kTxPowerObjectCount = 5;

// The five SETs of one access point over an open session, exactly as
// set_tx_levels sends them, with each object's outcome in set order. The
// record's fields hold what was last sent. Returns the code of the last
// fallback applied to this access point, 0 when none was.
int apply_tx_levels(ap_entry* ap, netsnmp_session* session,
                    LevelOutcome outcomes[kTxPowerObjectCount]);

// The lower-case word stored and shown for a result ("applied" ...).
const char* level_result_name(LevelResult result);

#endif  // QUORVANE_AGENT_SNMP_TX_LEVELS_H_
