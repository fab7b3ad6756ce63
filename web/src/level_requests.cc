/*
 * Reads apply-now requests from levelrequests and levelresults as JSON and records new ones.
 * request_level_apply checks the access point and answers with its unfinished request if one
 * exists. Otherwise it prunes old finished requests and inserts a row. Each path ends in
 * level_request_json, which derives the state from the row's timestamps and puts the results in
 * kTxLevels order.
 */
#include "web/src/level_requests.h"

#include "web/src/console.h"
#include "web/src/levels.h"

namespace qweb {

namespace {

// Finished requests are kept this long, for the page to show and a person
// to look back on.
constexpr int64_t kKeptSeconds = 30 * 86400;
// The agent's log texts and the console's column hold this much.
constexpr size_t kLongestUser = 64;

// Finds the level whose accesspoints column matches; null for any other column, whose results are
// then dropped.
const TxLevel* level_of_column(const std::string& column) {
  for (const TxLevel& level : kTxLevels) {
    if (column == level.column) return &level;
  }
  return nullptr;
}

// The columns are as queried in level_request_json: [3] requested, [4] started, [5] finished, [6]
// outcome. With a period of 60 and a request at 1000, now 1120 is still "waiting" and 1121 is "not
// taken".
std::string state_of(const Row& row, int64_t now, int agent_period) {
  if (row[5]) return as_text(row[6]).rfind("expired", 0) == 0 ? "expired" : "done";
  if (row[4]) return "applying";
  return now - as_int(row[3]) > 2 * static_cast<int64_t>(agent_period) ? "not taken" : "waiting";
}

}  // namespace

json level_request_json(Db& db, int64_t id, int64_t now, int agent_period) {
  std::vector<Row> rows = db.query(
      "SELECT requestid, apmacaddress, requestedby, requestedtimestamp, startedtimestamp, finishedtimestamp, "
      "outcome FROM levelrequests WHERE requestid = ?",
      {static_cast<int32_t>(id)});
  if (rows.empty()) return nullptr;
  const Row& row = rows[0];
  json results = json::array();
  for (const Row& result : db.query(
           "SELECT levelcolumn, desiredlevel, sentlevel, result, readbacklevel FROM levelresults "
           "WHERE requestid = ?",
           {static_cast<int32_t>(id)})) {
    const TxLevel* level = level_of_column(as_text(result[0]));
    if (level == nullptr) continue;
    results.push_back(json{{"name", level->name},
                           {"caption", level->caption},
                           {"desired", int_value(result[1])},
                           {"sent", int_value(result[2])},
                           {"result", text_value(result[3])},
                           {"read_back", int_value(result[4])}});
  }
  // In the order the levels are listed everywhere else.
  json ordered = json::array();
  // Every result matching a level is kept, so the results end up grouped in list order.
  for (const TxLevel& level : kTxLevels) {
    for (const json& result : results) {
      if (result["name"] == level.name) ordered.push_back(result);
    }
  }
  return json{{"id", as_int(row[0])},
              {"mac", text_value(row[1])},
              {"requested_by", text_value(row[2])},
              {"requested_at", int_value(row[3])},
              {"started_at", int_value(row[4])},
              {"finished_at", int_value(row[5])},
              {"outcome", text_value(row[6])},
              {"state", state_of(row, now, agent_period)},
              {"results", ordered}};
}

json latest_level_request(Db& db, const std::string& mac, int64_t now, int agent_period) {
  std::vector<Row> rows =
      db.query("SELECT MAX(requestid) FROM levelrequests WHERE apmacaddress = ?", {mac});
  // MAX over no rows still gives one row with a NULL cell, so the cell check is what finds an
  // access point without requests.
  if (rows.empty() || !rows[0][0]) return nullptr;
  return level_request_json(db, as_int(rows[0][0]), now, agent_period);
}

json request_level_apply(Db& db, const std::string& mac, const std::string& user, int64_t now,
                         int agent_period, bool* created) {
  *created = false;
  std::vector<Row> levels = db.query(
      "SELECT t.apmacaddress, m.apmacaddress FROM accesspoints a "
      "LEFT JOIN txlevels t ON t.apmacaddress = a.apmacaddress "
      "LEFT JOIN monitoronly m ON m.apmacaddress = a.apmacaddress WHERE a.apmacaddress = ?",
      {mac});
  if (levels.empty()) throw HttpError(404, "no such access point");
  // Column 0 is null when there is no txlevels row, and column 1 is set for a monitoronly entry;
  // either leaves no desired levels to apply.
  if (!levels[0][0] || levels[0][1]) {
    throw HttpError(409, "this access point is monitored only: choose its desired levels first");
  }
  // One request at a time per access point: a second click while the
  // first waits is the same request.
  std::vector<Row> open = db.query(
      "SELECT MAX(requestid) FROM levelrequests WHERE apmacaddress = ? AND finishedtimestamp IS NULL", {mac});
  if (!open.empty() && open[0][0]) return level_request_json(db, as_int(open[0][0]), now, agent_period);
  // Pruning happens only when a request is made; unfinished rows have a NULL finishedtimestamp,
  // which the comparison never matches.
  db.exec("DELETE FROM levelrequests WHERE apmacaddress = ? AND finishedtimestamp < ?",
          {mac, static_cast<int32_t>(now - kKeptSeconds)});
  // The id is drawn from the sequence first so that the new row can be read back by it.
  std::vector<Row> next = db.query("SELECT NEXT VALUE FOR levelrequest_ids FROM rdb$database");
  const int64_t id = as_int(next.at(0)[0]);
  db.exec("INSERT INTO levelrequests (requestid, apmacaddress, requestedby, requestedtimestamp) "
          "VALUES (?, ?, ?, ?)",
          {static_cast<int32_t>(id), mac, user.substr(0, kLongestUser), static_cast<int32_t>(now)});
  *created = true;
  return level_request_json(db, id, now, agent_period);
}

}  // namespace qweb
