/*
 * Moves the console's level request rows forward through waiting, under way and done with
 * short-lived Statements. The table is probed in the system catalogue; a single-row query tells
 * whether anything is unfinished; stale rows are expired by two updates; the oldest waiting row is
 * claimed by a conditional update. claim_level_request yields the requestid that
 * store_level_results then uses for one insert per transmit-power object, and finish_level_request
 * uses to close the row with its outcome.
 */
#include "agent/db/level_requests.h"

#include "agent/db/statement.h"

namespace {

constexpr size_t kMacBuffer = 18;
constexpr size_t kLongestOutcome = 254;  // the column's length

}  // namespace

bool level_requests_kept() {
  Statement statement("level_requests_kept");
  if (!statement.allocated()) {
    statement.skip_release();
    return false;
  }
  // Firebird keeps unquoted table names in upper case, hence 'LEVELREQUESTS'.
  if (!statement.execute("SELECT COUNT(*) FROM rdb$relations WHERE rdb$relation_name = 'LEVELREQUESTS'",
                         "Error querying for level requests (level_requests_kept).") ||
      !statement.fetch()) {
    return false;
  }
  int32_t count = 0;
  statement.get_long(1, &count);
  return count > 0;
}

bool level_requests_unfinished() {
  Statement statement("level_requests_unfinished");
  // No allocation check: on a failed handle execute prints its caption and returns false, so the
  // answer is false.
  return statement.execute("SELECT FIRST 1 requestid FROM levelrequests WHERE finishedtimestamp IS NULL",
                           "Error querying for level requests (level_requests_unfinished).") &&
         statement.fetch();
}

void expire_level_requests(int32_t oldest, int32_t now) {
  const char* caption = "Error expiring level requests (expire_level_requests).";
  {
    Statement waited("expire_level_requests");
    // Waiting rows get both timestamps set to now; with now at or after oldest, the second
    // update's startedtimestamp < oldest then skips them and keeps this outcome. Example: oldest
    // 1000, now 1600, a row requested at 900 and never started ends at 1600 as expired waiting.
    if (!waited.prepare("UPDATE levelrequests SET startedtimestamp = ?, finishedtimestamp = ?, "
                        "outcome = 'expired: no agent took the request in time' "
                        "WHERE startedtimestamp IS NULL AND requestedtimestamp < ?",
                        caption)) {
      // A failed prepare here also skips the second update.
      return;
    }
    waited.set_long(1, now);
    waited.set_long(2, now);
    waited.set_long(3, oldest);
    SQLLEN changed = 0;
    waited.run_changing(caption, &changed);
  }
  Statement abandoned("expire_level_requests");
  // Example: with oldest 1000, a row started at 950 and unfinished is closed at now; one started
  // at 1200 is left running.
  if (!abandoned.prepare("UPDATE levelrequests SET finishedtimestamp = ?, "
                         "outcome = 'expired: its agent ended while applying the levels, "
                         "which may be partly applied' "
                         "WHERE startedtimestamp < ? AND finishedtimestamp IS NULL",
                         caption)) {
    return;
  }
  abandoned.set_long(1, now);
  abandoned.set_long(2, oldest);
  SQLLEN changed = 0;
  abandoned.run_changing(caption, &changed);
}

std::optional<level_request> claim_level_request(int32_t now) {
  level_request request;
  {
    Statement query("claim_level_request");
    // The lowest requestid among waiting rows is the oldest request.
    if (!query.execute("SELECT FIRST 1 requestid, apmacaddress FROM levelrequests "
                       "WHERE startedtimestamp IS NULL ORDER BY requestid",
                       "Error querying for level requests (claim_level_request).") ||
        !query.fetch()) {
      return std::nullopt;
    }
    query.get_long(1, &request.requestid);
    request.apmacaddress = query.get_text(2, kMacBuffer);
  }
  const char* caption = "Error claiming a level request (claim_level_request).";
  Statement claim("claim_level_request");
  // Repeating startedtimestamp IS NULL makes the update change nothing if another agent claimed
  // the row between the SELECT and this statement.
  if (!claim.prepare("UPDATE levelrequests SET startedtimestamp = ? "
                     "WHERE requestid = ? AND startedtimestamp IS NULL",
                     caption)) {
    return std::nullopt;
  }
  claim.set_long(1, now);
  claim.set_long(2, request.requestid);
  SQLLEN changed = 0;
  // Exactly one changed row means this agent owns the request; zero means it was taken, and none
  // is returned.
  if (!claim.run_changing(caption, &changed) || changed != 1) return std::nullopt;
  return request;
}

void store_level_results(int32_t requestid, const LevelOutcome (&outcomes)[kTxPowerObjectCount],
                         const std::optional<int16_t> (&read_back)[kTxPowerObjectCount]) {
  const char* caption = "Error storing level results (store_level_results).";
  Statement statement("store_level_results");
  // Prepared once, then rebound and run once per object; a failed run prints its caption and the
  // loop goes on with the next object.
  if (!statement.prepare("INSERT INTO levelresults (requestid, levelcolumn, desiredlevel, sentlevel, "
                         "result, readbacklevel) VALUES (?, ?, ?, ?, ?, ?)",
                         caption)) {
    return;
  }
  for (int i = 0; i < kTxPowerObjectCount; ++i) {
    const LevelOutcome& outcome = outcomes[i];
    statement.set_long(1, requestid);
    statement.set_text(2, outcome.column);
    statement.set_long(3, outcome.desired);
    statement.set_long(4, outcome.sent);
    statement.set_text(5, level_result_name(outcome.result));
    // No read-back value binds NULL into readbacklevel.
    if (read_back[i]) {
      statement.set_long(6, *read_back[i]);
    } else {
      statement.set_long(6, std::nullopt);
    }
    statement.run(caption);
  }
}

void finish_level_request(int32_t requestid, int32_t now, const std::string& outcome) {
  const char* caption = "Error finishing a level request (finish_level_request).";
  Statement statement("finish_level_request");
  if (!statement.prepare("UPDATE levelrequests SET finishedtimestamp = ?, outcome = ? WHERE requestid = ?",
                         caption)) {
    return;
  }
  statement.set_long(1, now);
  // Example: a 300-character outcome is stored as its first 254.
  statement.set_text(2, outcome.substr(0, kLongestOutcome));
  statement.set_long(3, requestid);
  SQLLEN changed = 0;
  statement.run_changing(caption, &changed);
}
