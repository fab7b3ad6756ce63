// The clients table and one client's signal history.
#include <algorithm>
#include <ctime>
#include <limits>

#include "core/values.h"
#include "web/src/client_list.h"
#include "web/src/console.h"
#include "web/src/history.h"
#include "web/src/queries.h"
#include "web/src/text.h"
#include "web/src/validate.h"

namespace qweb {

namespace {

// Builds the list request from the query string. Every check runs before the database is opened,
// and ClientListCache::answer asserts the sort key.
ClientListRequest list_request(const http::Request& request) {
  ClientListRequest wanted;
  if (request.has_param("sort")) wanted.sort = request.get_param_value("sort");
  std::string order = request.has_param("order") ? request.get_param_value("order") : "asc";
  // Checked after the assignment, so the default "name" passes through the same test.
  if (!client_sort_key_known(wanted.sort)) throw BadRequest("unknown sort key", {{"sort", "unknown sort key"}});
  if (order != "asc" && order != "desc") throw BadRequest("order is asc or desc", {{"order", "asc or desc"}});
  wanted.descending = order == "desc";
  // Only the exact value "1" turns the filter on. "true" or "yes" leave it off.
  wanted.weak_only = request.has_param("weak") && request.get_param_value("weak") == "1";
  if (request.has_param("ssid")) wanted.ssid = std::string(until_zero(request.get_param_value("ssid")));
  if (request.has_param("ap")) {
    // Normalized so that the SQL filter compares it with MACs stored in the agent's one form.
    std::optional<std::string> mac = normalized_mac(request.get_param_value("ap"));
    if (!mac) throw BadRequest("ap is an access point's MAC", {{"ap", "a MAC address has the form 00:3A:99:A1:00:03"}});
    wanted.ap = *mac;
  }
  return wanted;
}

// Parses the whole text as a base-10 count of seconds. Empty text, trailing characters, overflow,
// negatives and anything above the int32 maximum are refused. For example, "12a" stops at 'a', and
// "2147483648" is one past the limit.
int64_t number_param(const http::Request& request, const char* name) {
  const std::string text = request.get_param_value(name);
  char* end = nullptr;
  // strtoll sets errno only on overflow, so it is cleared first to tell a fresh overflow from an
  // old value.
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > std::numeric_limits<int32_t>::max()) {
    throw BadRequest(std::string(name) + " is a time in seconds since 1970", {{name, "not a time"}});
  }
  return value;
}

HistoryRequest history_request(const http::Request& request) {
  HistoryRequest wanted;
  // matches[1] is the path segment the route's pattern captures between /api/clients/ and
  // /history.
  std::optional<std::string> mac = normalized_mac(request.matches[1]);
  if (!mac) throw BadRequest("a MAC address has the form 00:3A:99:A1:00:03");
  wanted.mac = *mac;
  int64_t now = std::time(nullptr);
  if (request.has_param("from") || request.has_param("to")) {
    // One bound alone is refused; a custom window needs both.
    if (!request.has_param("from") || !request.has_param("to")) throw BadRequest("from and to go together");
    wanted.from = number_param(request, "from");
    wanted.to = number_param(request, "to");
    // Equal bounds are refused too, since they leave an empty window.
    if (wanted.from >= wanted.to) throw BadRequest("from must be before to", {{"from", "after to"}});
    // 400 days is 34,560,000 seconds. For example, from=0 with to=34,560,001 is refused.
    if (wanted.to - wanted.from > 400LL * 86400) throw BadRequest("at most 400 days at once", {{"from", "too early"}});
  } else {
    std::string range = request.has_param("range") ? request.get_param_value("range") : "day";
    static const std::map<std::string, int64_t> ranges = {
        {"hour", 3600}, {"day", 86400}, {"week", 7 * 86400}, {"month", 30 * 86400}};
    auto found = ranges.find(range);
    if (found == ranges.end()) throw BadRequest("range is hour, day, week or month", {{"range", "unknown"}});
    // The end reaches one second past now, so that a reading stored this
    // very second is inside.
    wanted.to = now + 1;
    // For example, range=hour at now=10,000 gives to=10,001 and from=6,401.
    wanted.from = wanted.to - found->second;
  }
  if (request.has_param("points")) {
    int64_t points = number_param(request, "points");
    // Without a points parameter, HistoryRequest keeps its own default count.
    if (points < kMinPoints || points > kMaxPoints) {
      throw BadRequest("points is between 10 and 3000", {{"points", "out of range"}});
    }
    wanted.points = points;
  }
  return wanted;
}

}  // namespace

void add_client_routes(http::Server& server, Context& context) {
  server.Get("/api/clients", guarded([&context](const http::Request& request, http::Response& response) {
    const ClientListRequest wanted = list_request(request);
    Db db = context.open_db();
    // One transaction for all of the request's statements: a transaction
    // of its own for each would cost more than most of them. A snapshot, so
    // that the rows read agree with the table's version read before them.
    db.begin(Isolation::kSnapshot);
    // The cache may reuse the clients array it built for an earlier request, but "now" is passed
    // fresh here each time.
    std::string answer = context.client_list.answer(db, wanted, std::time(nullptr));
    // If answer throws, commit is skipped and guarded turns the exception into the error response.
    db.commit();
    response.status = 200;
    // The cache already returns JSON text, so it is set as is rather than parsed and dumped again
    // through send_json.
    response.set_content(std::move(answer), "application/json");
  }));
  server.Get(R"(/api/clients/([^/]+)/history)",
             guarded([&context](const http::Request& request, http::Response& response) {
               HistoryRequest wanted = history_request(request);
               Db db = context.open_db();
               // Unlike the list, the history reads run in a transaction of the default isolation.
               db.begin();
               json answer = client_history(db, context.history, wanted, std::time(nullptr));
               db.commit();
               send_json(response, 200, answer);
             }));
}

}  // namespace qweb
