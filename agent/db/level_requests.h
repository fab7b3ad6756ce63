// The console's apply-now requests: an operator asks for an access point's
// desired levels to be applied at once, and the agent, between two cycles,
// claims the request, applies the levels and stores what came of each.
//
// A request row is waiting while startedtimestamp is NULL, under way while
// finishedtimestamp is NULL, and done once that is set with its outcome.
// Only the agent moves a row on, always forwards, and claims it with an
// update that changes the row only while it is still waiting, so that no
// request is ever applied twice.
#ifndef QUORVANE_AGENT_DB_LEVEL_REQUESTS_H_
#define QUORVANE_AGENT_DB_LEVEL_REQUESTS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "agent/snmp/tx_levels.h"

struct level_request {
  int32_t requestid = 0;
  std::string apmacaddress;
};

// Whether the database holds the requests table (the console's; a database
// made without it has no requests).
bool level_requests_kept();

// Whether any request is waiting or under way: the one statement of a look
// that finds nothing to do.
bool level_requests_unfinished();

// Ends at `now`, with an outcome that starts with "expired", every request
// that has waited since before `oldest`, so that one no agent took in time
// is not applied long after the person who asked has gone; and every
// request under way since before `oldest`, whose agent ended while
// applying it (the console takes no new request for an access point while
// one is unfinished, so such a row would hold it back for ever).
void expire_level_requests(int32_t oldest, int32_t now);

// The oldest waiting request, marked as started at `now`; none when no
// request waits (or another agent took it first).
std::optional<level_request> claim_level_request(int32_t now);

// One row per object of what the request's SETs did, with the level read
// back afterwards (none when the access point could not be read back).
void store_level_results(int32_t requestid, const LevelOutcome (&outcomes)[kTxPowerObjectCount],
                         const std::optional<int16_t> (&read_back)[kTxPowerObjectCount]);

// Marks the request done at `now` with a sentence saying how it went.
void finish_level_request(int32_t requestid, int32_t now, const std::string& outcome);

#endif  // QUORVANE_AGENT_DB_LEVEL_REQUESTS_H_
