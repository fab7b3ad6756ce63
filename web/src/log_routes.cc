// The log page's reading: the agent's logs and gap records, newest first,
// by access point, kind and time, a bounded page at a time.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "web/src/console.h"
#include "web/src/event_log.h"
#include "web/src/validate.h"

namespace qweb {

namespace {

// A whole number parameter within [low, high]; none when absent or empty.
std::optional<int64_t> int_param(const http::Request& request, const char* name, int64_t low, int64_t high,
                                 std::map<std::string, std::string>* errors) {
  if (!request.has_param(name)) return std::nullopt;
  const std::string text = request.get_param_value(name);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // errno was cleared above because strtoll sets it only on overflow. Leading spaces pass, but
  // trailing text or a value outside [low, high] is refused, and the message goes into errors so
  // that every bad parameter is reported at once.
  if (errno != 0 || *end != '\0' || value < low || value > high) {
    (*errors)[name] = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return std::nullopt;
  }
  return value;
}

// Accepts the same ids that kinds_json lists: log kinds, kOtherKind and gap kinds.
bool known_kind(const std::string& kind) {
  if (kind == kOtherKind) return true;
  for (const LogKind& k : log_kinds()) {
    if (kind == k.id) return true;
  }
  for (const GapKind& k : gap_kinds()) {
    if (kind == k.id) return true;
  }
  return false;
}

// The order is log kinds, then Other, then gap kinds, each tagged with its source.
json kinds_json() {
  json kinds = json::array();
  for (const LogKind& k : log_kinds()) kinds.push_back(json{{"id", k.id}, {"label", k.label}, {"source", "log"}});
  kinds.push_back(json{{"id", kOtherKind}, {"label", "Other"}, {"source", "log"}});
  for (const GapKind& k : gap_kinds()) kinds.push_back(json{{"id", k.id}, {"label", k.label}, {"source", "gap"}});
  return kinds;
}

// An empty ap_mac becomes null, and only gap entries carry from and cycles.
json entry_json(const LogEntry& entry) {
  json out{{"at", entry.at},
           {"source", entry.source},
           {"kind", entry.kind},
           {"message", entry.message},
           {"ap_mac", entry.ap_mac.empty() ? json(nullptr) : json(entry.ap_mac)}};
  if (entry.source == "gap") {
    out["from"] = entry.from ? json(*entry.from) : json(nullptr);
    out["cycles"] = entry.cycles;
  }
  return out;
}

}  // namespace

void add_log_routes(http::Server& server, Context& context) {
  server.Get("/api/log", guarded([&context](const http::Request& request, http::Response& response) {
    std::map<std::string, std::string> errors;
    LogQuery query;
    std::optional<std::string> mac;
    // An empty ap, like an empty kind, means no filter.
    if (request.has_param("ap") && !request.get_param_value("ap").empty()) {
      mac = normalized_mac(request.get_param_value("ap"));
      if (!mac) errors["ap"] = "a MAC address has the form 00:3A:99:A1:00:03";
    }
    if (request.has_param("kind")) {
      query.kind = request.get_param_value("kind");
      if (!query.kind.empty() && !known_kind(query.kind)) errors["kind"] = "not a kind of the log";
    }
    query.from = int_param(request, "from", 0, INT32_MAX, &errors);
    // to only narrows the cursor: with to 1000 and no before, before becomes 1001; with before 900
    // it stays 900, which already lies inside the range.
    std::optional<int64_t> to = int_param(request, "to", 0, INT32_MAX, &errors);
    // before may reach INT32_MAX + 1 so that a to of INT32_MAX still fits as a cursor.
    query.before = int_param(request, "before", 0, static_cast<int64_t>(INT32_MAX) + 1, &errors);
    // An absent or empty limit means 50; a refused one throws below.
    query.limit = static_cast<int>(int_param(request, "limit", 1, kMaxLogLimit, &errors).value_or(50));
    if (!errors.empty()) throw BadRequest("please correct the marked parameters", errors);
    // `to` is the range's last second; `before` the cursor within it.
    if (to && (!query.before || *to + 1 < *query.before)) query.before = *to + 1;

    // The database is opened only once every parameter has passed.
    Db db = context.open_db();
    const std::vector<LogAccessPoint> known = log_access_points(db);
    // A MAC missing from the known list is still searched, with an empty address; a known one
    // takes its address from the list.
    if (mac) {
      query.access_point = LogAccessPoint{*mac, ""};
      for (const LogAccessPoint& ap : known) {
        if (ap.mac == *mac) query.access_point = ap;
      }
    }
    LogPage page = read_log_page(db, query, known);
    json entries = json::array();
    for (const LogEntry& entry : page.entries) entries.push_back(entry_json(entry));
    json aps = json::array();
    for (const LogAccessPoint& ap : known) aps.push_back(json{{"mac", ap.mac}, {"address", ap.address}});
    // next_before is null when the page has no cursor to go on from, and limit echoes the one
    // used.
    send_json(response, 200,
              json{{"entries", entries},
                   {"next_before", page.next_before ? json(*page.next_before) : json(nullptr)},
                   {"second_cut", page.second_cut},
                   {"limit", query.limit},
                   {"kinds", kinds_json()},
                   {"access_points", aps}});
  }));
}

}  // namespace qweb
