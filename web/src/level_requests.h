// Apply-now requests as the console records and shows them: a person asks
// for an access point's desired levels to be applied at once; the agent
// takes the request between two cycles and stores what each SET did (see
// the levelrequests and levelresults tables in console-schema.sql).
#ifndef QUORVANE_WEB_LEVEL_REQUESTS_H_
#define QUORVANE_WEB_LEVEL_REQUESTS_H_

#include <cstdint>
#include <string>

#include "web/src/db.h"
#include "web/src/text.h"

namespace qweb {

// The access point's newest request as level_request_json gives it, or null.
json latest_level_request(Db& db, const std::string& mac, int64_t now, int agent_period);

// A request: {"id", "mac", "requested_at", "requested_by", "started_at",
// "finished_at", "outcome", "state", "results": [{"name", "caption",
// "desired", "sent", "result", "read_back"}]}. state is "waiting",
// "not taken" (waiting for longer than two of the agent's periods:
// no agent is taking requests), "applying", "done" or "expired". Null when
// there is no such request.
json level_request_json(Db& db, int64_t id, int64_t now, int agent_period);

// Records a request for the access point's desired levels to be applied,
// unless one is still waiting or under way, which is then the answer;
// *created says which. Throws HttpError 404 for an unknown access point and
// 409 for one without desired levels (monitored only).
json request_level_apply(Db& db, const std::string& mac, const std::string& user, int64_t now,
                         int agent_period, bool* created);

}  // namespace qweb

#endif  // QUORVANE_WEB_LEVEL_REQUESTS_H_
