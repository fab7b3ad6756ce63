// The clients table and one client's signal history.
#include <algorithm>
#include <ctime>
#include <limits>

#include "core/values.h"
#include "web/src/console.h"
#include "web/src/history.h"
#include "web/src/queries.h"
#include "web/src/text.h"
#include "web/src/validate.h"

namespace qweb {

namespace {

// Sort keys and the column of the query below each sorts by; numbers sort
// as numbers, texts byte by byte. Sorting happens here rather than in SQL,
// since client names are text blobs, which the database does not order.
struct SortKey {
  size_t column;
  bool numeric;
};
const std::map<std::string, SortKey>& sort_keys() {
  static const std::map<std::string, SortKey> keys = {
      {"name", {1, false}}, {"mac", {2, false}}, {"ip", {3, false}},  {"ssid", {4, false}},
      {"ap", {5, false}},   {"radio", {6, true}}, {"rssi", {7, true}}, {"snr", {8, true}},
      {"rate", {9, true}},  {"seen", {14, true}}};
  return keys;
}

json list_clients(Db& db, const http::Request& request) {
  std::string sort = request.has_param("sort") ? request.get_param_value("sort") : "name";
  std::string order = request.has_param("order") ? request.get_param_value("order") : "asc";
  auto key = sort_keys().find(sort);
  if (key == sort_keys().end()) throw BadRequest("unknown sort key", {{"sort", "unknown sort key"}});
  if (order != "asc" && order != "desc") throw BadRequest("order is asc or desc", {{"order", "asc or desc"}});
  bool weak_only = request.has_param("weak") && request.get_param_value("weak") == "1";

  Thresholds thresholds = load_thresholds(db);
  std::string where = " WHERE 1 = 1";
  std::vector<Param> params;
  if (request.has_param("ssid")) {
    where += " AND ssid = ?";
    params.push_back(std::string(until_zero(request.get_param_value("ssid"))));
  }
  if (request.has_param("ap")) {
    std::optional<std::string> mac = normalized_mac(request.get_param_value("ap"));
    if (!mac) throw BadRequest("ap is an access point's MAC", {{"ap", "a MAC address has the form 00:3A:99:A1:00:03"}});
    where += " AND apmacaddress = ?";
    params.push_back(*mac);
  }
  if (weak_only) {
    where += " AND (rssi <= ? OR snr <= ?)";
    params.push_back(static_cast<int32_t>(thresholds.rssi));
    params.push_back(static_cast<int32_t>(thresholds.snr));
  }
  std::vector<Row> rows = db.query(
      "SELECT id, clientname, clientmacaddress, clientipaddress, ssid, apmacaddress, apinterface, rssi, snr, "
      "COALESCE(reporteddatarate, 2 * datarate), dups, retries, fails, clientuptime, readingtimestamp "
      "FROM clients" +
          where + " ORDER BY id",
      params);
  const SortKey by = key->second;
  const bool descending = order == "desc";
  // NULLs first in ascending order; ties keep the order of id.
  std::stable_sort(rows.begin(), rows.end(), [by, descending](const Row& a, const Row& b) {
    const Row& first = descending ? b : a;
    const Row& second = descending ? a : b;
    const Cell& x = first[by.column];
    const Cell& y = second[by.column];
    if (!x || !y) return !x && y;
    if (by.numeric) return as_int(x) < as_int(y);
    return *x < *y;
  });
  // The latest row of each client MAC is where it is now.
  std::map<std::string, int64_t> latest;
  for (const Row& row : rows) {
    int64_t& seen = latest[as_text(row[2])];
    seen = std::max(seen, as_int(row[14]));
  }
  const ApNames names = load_ap_names(db);
  json clients = json::array();
  for (const Row& row : rows) {
    json client{{"id", int_value(row[0])},
                           {"name", text_value(row[1])},
                           {"mac", text_value(row[2])},
                           {"ip", text_value(row[3])},
                           {"ssid", text_value(row[4])},
                           {"ap_mac", text_value(row[5])},
                           {"radio", int_value(row[6])},
                           {"rssi", int_value(row[7])},
                           {"snr", int_value(row[8])},
                           {"rate", rate_mbps(row[9])},
                           {"dups", int_value(row[10])},
                           {"retries", int_value(row[11])},
                           {"fails", int_value(row[12])},
                           {"uptime_seconds", int_value(row[13])},
                           {"seen_at", int_value(row[14])},
                           {"weak_rssi", row[7] && as_int(row[7]) <= thresholds.rssi},
                           {"weak_snr", row[8] && as_int(row[8]) <= thresholds.snr},
                           {"current", latest[as_text(row[2])] == as_int(row[14])}};
    add_ap_name(client, names, as_text(row[5]));
    clients.push_back(std::move(client));
  }
  return json{{"now", static_cast<int64_t>(std::time(nullptr))},
              {"thresholds", json{{"rssi", thresholds.rssi}, {"snr", thresholds.snr}}},
              {"clients", clients}};
}

int64_t number_param(const http::Request& request, const char* name) {
  const std::string text = request.get_param_value(name);
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > std::numeric_limits<int32_t>::max()) {
    throw BadRequest(std::string(name) + " is a time in seconds since 1970", {{name, "not a time"}});
  }
  return value;
}

HistoryRequest history_request(const http::Request& request) {
  HistoryRequest wanted;
  std::optional<std::string> mac = normalized_mac(request.matches[1]);
  if (!mac) throw BadRequest("a MAC address has the form 00:3A:99:A1:00:03");
  wanted.mac = *mac;
  int64_t now = std::time(nullptr);
  if (request.has_param("from") || request.has_param("to")) {
    if (!request.has_param("from") || !request.has_param("to")) throw BadRequest("from and to go together");
    wanted.from = number_param(request, "from");
    wanted.to = number_param(request, "to");
    if (wanted.from >= wanted.to) throw BadRequest("from must be before to", {{"from", "after to"}});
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
    wanted.from = wanted.to - found->second;
  }
  if (request.has_param("points")) {
    int64_t points = number_param(request, "points");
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
    Db db = context.open_db();
    send_json(response, 200, list_clients(db, request));
  }));
  server.Get(R"(/api/clients/([^/]+)/history)",
             guarded([&context](const http::Request& request, http::Response& response) {
               HistoryRequest wanted = history_request(request);
               Db db = context.open_db();
               send_json(response, 200, client_history(db, context.history, wanted, std::time(nullptr)));
             }));
}

}  // namespace qweb
