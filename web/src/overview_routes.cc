// The overview: every access point's state next to its desired levels,
// client counts and the open alerts.
#include <ctime>

#include "web/src/console.h"
#include "web/src/event_log.h"
#include "web/src/health.h"
#include "web/src/level_requests.h"
#include "web/src/levels.h"
#include "web/src/queries.h"

namespace qweb {

namespace {

// How far back the card of a down access point looks for the reason.
constexpr int64_t kTroubleWindowSeconds = 7 * 86400;

// Gathers the page's JSON from one Db: thresholds, agent status, client counts, one entry per
// access point, open alerts and agent health. The caller supplies the transaction around these
// statements.
json overview(Db& db, AnswerTracker& answers, ClientListCache& client_list, int agent_period) {
  const int64_t now = std::time(nullptr);
  json result;
  result["now"] = now;
  Thresholds thresholds = load_thresholds(db);
  result["thresholds"] = thresholds.to_json();
  std::vector<Row> status = db.query("SELECT agentversion, apcount FROM status");
  // Null when the status table is empty; only its first row is read.
  result["agent"] = status.empty() ? json(nullptr)
                                   : json{{"version", int_value(status[0][0])}, {"apcount", int_value(status[0][1])}};

  // From the clients rows the list keeps: summed up here, they cost a
  // fraction of what the database's grouping (a sort) takes.
  const ClientListCache::Rows clients = client_list.rows(db);
  // Derived from the cached rows, not from a query, and handed to the tracker below as each access
  // point's newest client reading.
  const std::map<std::string, int64_t> last_answer = newest_reading_by_ap(*clients);
  const ApNames names = load_ap_names(db);
  const AgentHealth health = load_agent_health(db, names);
  std::map<std::string, int64_t> clients_of;
  json counts = json::array();
  // Each entry is one access point, radio and SSID. clients_of adds them up per MAC, so 3 clients
  // on one SSID and 2 on another give that access point 5.
  for (const ClientCount& count : recent_client_counts(*clients, static_cast<int32_t>(now - kRecentSeconds))) {
    json entry{{"ap_mac", text_value(count.ap_mac)},
               {"radio", count.radio ? json(*count.radio) : json(nullptr)},
               {"ssid", text_value(count.ssid)},
               {"clients", count.clients}};
    add_ap_name(entry, names, as_text(count.ap_mac));
    counts.push_back(std::move(entry));
    clients_of[as_text(count.ap_mac)] += count.clients;
  }
  result["client_counts"] = counts;

  json aps = json::array();
  // Columns 0 to 9 describe the access point, 10 to 14 hold levels in effect, and 15 to 19 hold
  // desired levels. Column 20 is non-null when a txlevels row exists, and column 21 when a
  // monitoronly row does.
  for (const Row& row : db.query(
           "SELECT a.apmacaddress, a.apipaddress, a.model, a.firmwareversion, a.apuptime, a.timeouts, "
           "a.radio1macaddr, a.radio2macaddr, a.radio1channel, a.radio2channel, "
           "a.radio1ccktxlevel, a.radio1ofdmtxlevel, a.radio2txlevel, a.radio1clienttxlevel, "
           "a.radio2clienttxlevel, t.setradio1ccktxlevel, t.setradio1ofdmtxlevel, t.setradio2txlevel, "
           "t.setradio1clienttxlevel, t.setradio2clienttxlevel, t.apmacaddress, m.apmacaddress "
           "FROM accesspoints a LEFT JOIN txlevels t ON t.apmacaddress = a.apmacaddress "
           "LEFT JOIN monitoronly m ON m.apmacaddress = a.apmacaddress "
           "ORDER BY a.apmacaddress")) {
    const std::string mac = as_text(row[0]);
    json ap;
    ap["mac"] = text_value(row[0]);
    add_ap_name(ap, names, mac, "");
    ap["address"] = text_value(row[1]);
    ap["model"] = text_value(row[2]);
    ap["firmware"] = text_value(row[3]);
    // Null when uptime is missing or empty text, so an uptime of 0 still reads as a number.
    ap["uptime_seconds"] = row[4] && !row[4]->empty() ? json(as_int(row[4])) : json(nullptr);
    ap["timeouts"] = int_value(row[5]);
    auto client_seen = last_answer.find(mac);
    const bool polled = row[20].has_value();
    // The same merge as the metrics uses: the tracker's observation or the last complete cycle,
    // whichever is later. A null timeouts count is read as 1.
    std::optional<int64_t> answered = later_answer(
        answers.observe(mac, as_text(row[4]),
                        client_seen == last_answer.end() ? std::nullopt : std::optional<int64_t>(client_seen->second),
                        now),
        answered_in_last_cycle(polled, as_text(row[4]), as_int(row[5], 1), health.last_complete_cycle));
    ap["last_answer"] = answered ? json(*answered) : json(nullptr);
    const bool up = access_point_up(as_int(row[5]), answered, now);
    ap["up"] = up;
    // Why it is down: the agent's newest SNMP rows naming it.
    std::optional<SnmpTrouble> trouble;
    // Only a down access point's SNMP rows are searched, and only within kTroubleWindowSeconds
    // before now.
    if (!up) trouble = last_snmp_trouble(db, LogAccessPoint{mac, as_text(row[1])}, answered, now, kTroubleWindowSeconds);
    ap["trouble"] = trouble ? json{{"at", trouble->at}, {"since", trouble->since}, {"messages", trouble->messages}}
                            : json(nullptr);
    ap["polled"] = polled;
    ap["radios"] = json::array({json{{"radio", 1}, {"mac", text_value(row[6])}, {"channel", int_value(row[8])}},
                                json{{"radio", 2}, {"mac", text_value(row[7])}, {"channel", int_value(row[9])}}});
    // A monitor-only row's levels are a copy, not a wish: none are desired.
    const bool monitor_only = row[21].has_value();
    ap["monitor_only"] = monitor_only;
    json levels = json::array();
    // Reads row[10 + i] and row[15 + i], so kTxLevels must list its levels in the query's column
    // order, and kTxLevelCount can be at most five.
    for (size_t i = 0; i < kTxLevelCount; ++i) {
      levels.push_back(json{{"name", kTxLevels[i].name},
                            {"caption", kTxLevels[i].caption},
                            {"in_effect", int_value(row[10 + i])},
                            {"desired", monitor_only ? json(nullptr) : int_value(row[15 + i])}});
    }
    ap["levels"] = levels;
    ap["level_request"] = latest_level_request(db, mac, now, agent_period);
    // operator[] gives 0 for an access point with no recent clients.
    ap["clients"] = clients_of[mac];
    aps.push_back(ap);
  }
  result["access_points"] = aps;
  result["open_alerts"] = query_alerts(db, "open", client_list);
  json failed = json::object();
  // An object keyed by kind, empty when no cycle failed.
  for (const auto& [kind, cycles] : health.cycles_failed) failed[kind] = cycles;
  auto optional = [](const std::optional<int64_t>& value) { return value ? json(*value) : json(nullptr); };
  result["health"] = json{{"state", health_state(health, now)},
                          {"line", health_line(health, now)},
                          {"last_complete_cycle", optional(health.last_complete_cycle)},
                          {"spool_depth", health.spool_depth},
                          {"unmailed_alerts", optional(health.unmailed_alerts)},
                          {"cycles_failed", failed},
                          {"mail_failures", health.mail_failures},
                          {"last_gap", health.last_gap_at ? json{{"at", *health.last_gap_at},
                                                                 {"kind", health.last_gap_kind},
                                                                 {"ap_mac", health.last_gap_ap.empty()
                                                                                ? json(nullptr)
                                                                                : json(health.last_gap_ap)},
                                                                 {"detail", health.last_gap_detail}}
                                                          : json(nullptr)}};
  return result;
}

}  // namespace

void add_overview_routes(http::Server& server, Context& context) {
  server.Get("/api/overview", guarded([&context](const http::Request&, http::Response& response) {
    Db db = context.open_db();
    // One transaction for the page's dozen statements rather than one each.
    db.begin();
    // The agent period is passed through so that latest_level_request can judge each access
    // point's pending request against the cycle length.
    json answer = overview(db, context.answers, context.client_list, context.settings.agent_period);
    db.commit();
    send_json(response, 200, answer);
  }));
}

}  // namespace qweb
