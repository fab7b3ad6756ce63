// Apply-now requests, taken between two collection cycles: the console
// records a request for an access point's desired levels to be applied at
// once (db/level_requests.h), and the daemon, while it waits for its next
// cycle, looks for one every few seconds and runs the set-mode work for
// that access point: its five SETs with the fallbacks of set mode, then its
// status read back and stored. What each SET did, the level read back and
// the time are stored with the request for the console to show.
#ifndef QUORVANE_AGENT_LEVEL_REQUESTS_H_
#define QUORVANE_AGENT_LEVEL_REQUESTS_H_

#include <cstdint>

#include "agent/db/level_requests.h"

// Looks for requests every level_check_interval seconds (environment
// QUORVANE_LEVEL_CHECK_INTERVAL, 2 by default) until get_time() reaches
// `until`, applying each one it claims. It starts no request after
// `until`, and one under way ends within the SNMP library's waits (five
// SETs and a status read, each with its retries).
//
// Each look attaches to the database, claims and applies what waits, and
// detaches, so that between looks the file is free for any other program
// (an embedded database in Firebird's default mode admits one process at a
// time). A look that finds nothing costs an attachment and one query. A
// look that cannot reach the database says so once per call, with the
// driver's diagnostics, and the next look tries again; a database without
// the requests table ends the looking at once. It writes only through its
// own connections, opened and closed here.
//
// A request that waited longer than a quarter of an hour is closed as
// expired rather than applied, and so is one under way that long, whose
// agent ended while applying it.
void watch_level_requests(int32_t until);

// The set-mode work for one claimed request: loads the access point,
// applies its levels, reads it back, stores the results and finishes the
// request. Needs the database connection; leaves ap_list empty.
void apply_level_request(const level_request& request);

#endif  // QUORVANE_AGENT_LEVEL_REQUESTS_H_
