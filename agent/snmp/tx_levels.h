// Applying the operator's transmit-power levels to the access points.
#ifndef QUORVANE_AGENT_SNMP_TX_LEVELS_H_
#define QUORVANE_AGENT_SNMP_TX_LEVELS_H_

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
// The walk stops at the first access point without a session. Returns the
// code of the last fallback applied over the whole run, 0 when none was.
int set_tx_levels();

#endif  // QUORVANE_AGENT_SNMP_TX_LEVELS_H_
