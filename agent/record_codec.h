// The polled fields of the records, as the agent's processes hand them to
// each other (a poller's result) and as a spooled cycle keeps them: one list
// of fields, in one order for both directions, so that a field added to a
// record is added to both at once.
//
// A spool file holds these bytes: a change of layout here must change the
// spool's format number, so that an older file is refused, never misread,
// or be told apart by the spool's write kinds, as the clients written
// before the reported data rate was kept are (NodeLayout).
#ifndef QUORVANE_AGENT_RECORD_CODEC_H_
#define QUORVANE_AGENT_RECORD_CODEC_H_

#include "agent/byte_codec.h"
#include "agent/records.h"

// The access point's state as a status query fills it in: addresses,
// uptime, model, firmware, channels and the levels in effect.
void encode_polled_state(ByteWriter* out, const ap_entry& ap);
// Reads what encode_polled_state wrote into those fields of *ap; false on a
// short or damaged string (then *ap is partly filled: decode into a scratch
// record and move_polled_state it once the whole message is read).
bool decode_polled_state(ByteReader* in, ap_entry* ap);
void move_polled_state(ap_entry* from, ap_entry* to);

// One client as the client walk and the detail queries fill it in. The
// reported data rate comes last (whether it is known, then its value);
// clients spooled before it was kept have the earlier layout, without it.
enum class NodeLayout { kWithoutReportedRate, kCurrent };
void encode_node(ByteWriter* out, const node_entry& node);
bool decode_node(ByteReader* in, node_entry* node, NodeLayout layout = NodeLayout::kCurrent);

#endif  // QUORVANE_AGENT_RECORD_CODEC_H_
