/*
 * Builds the OpenMetrics text for the console's /metrics route and decides who may read it.
 * metrics_text runs all its queries on one Db and merges the access point rows with the
 * AnswerTracker's view of when each one last answered. It then writes families for access points,
 * recent clients and alerts, and for the agent and its mail only when agent health is known.
 * add_metrics_route lets a request through from loopback when the settings allow it, with a
 * session, or with basic authentication against the account store, braked by the login throttle.
 */
#include "web/src/metrics.h"

#include <ctime>
#include <map>
#include <openssl/evp.h>

#include "web/src/console.h"
#include "web/src/health.h"
#include "web/src/password.h"
#include "web/src/queries.h"
#include "web/src/text.h"

namespace qweb {

// Escapes after display_text, so it works on valid UTF-8. For example, a"b becomes a\"b, and a
// line feed becomes the two characters backslash and n. Escaping byte by byte means a backslash
// the loop adds is never escaped again.
std::string label_value(std::string_view bytes) {
  std::string out;
  for (char c : display_text(bytes)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Writes one family's metadata lines: TYPE, then UNIT only when unit is non-null, then HELP. The
// family's samples must follow directly, before the next call starts another family.
void family(std::string& out, const char* name, const char* type, const char* unit, const char* help) {
  out += std::string("# TYPE ") + name + " " + type + "\n";
  if (unit) out += std::string("# UNIT ") + name + " " + unit + "\n";
  out += std::string("# HELP ") + name + " " + help + "\n";
}

}  // namespace

// Every window below is cut at the same now - kRecentSeconds, so all families of one scrape agree
// on what counts as recent.
std::string metrics_text(Db& db, AnswerTracker& answers) {
  const int64_t now = std::time(nullptr);
  std::string out;
  // The newest client reading per access point, handed to the tracker below as a sign that the
  // access point answered.
  const std::map<std::string, int64_t> last_answer = newest_client_readings(db);
  // Counts of recent client rows per access point. An access point with none is absent here, and
  // the clients family later reads it as 0.
  std::map<std::string, int64_t> clients;
  for (const Row& row : db.query(
           "SELECT apmacaddress, COUNT(*) FROM clients WHERE readingtimestamp >= ? GROUP BY apmacaddress",
           {static_cast<int32_t>(now - kRecentSeconds)})) {
    clients[as_text(row[0])] = as_int(row[1]);
  }
  // Column 4 is non-null only when the access point has a txlevels row; that presence is passed on
  // as whether it is polled.
  std::vector<Row> aps = db.query(
      "SELECT a.apmacaddress, a.apipaddress, a.timeouts, a.apuptime, t.apmacaddress FROM accesspoints a "
      "LEFT JOIN txlevels t ON t.apmacaddress = a.apmacaddress ORDER BY a.apmacaddress");
  const AgentHealth health = load_agent_health(db);
  std::map<std::string, int64_t> answered;
  // Keeps the later of two answer times: the tracker's observation from uptime and client
  // readings, and the agent's last complete cycle. A null timeouts count is read as 1 for the
  // cycle test. An access point with neither answer stays out of answered.
  for (const Row& row : aps) {
    auto client_seen = last_answer.find(as_text(row[0]));
    std::optional<int64_t> when = later_answer(
        answers.observe(as_text(row[0]), as_text(row[3]),
                        client_seen == last_answer.end() ? std::nullopt : std::optional<int64_t>(client_seen->second),
                        now),
        answered_in_last_cycle(row[4].has_value(), as_text(row[3]), as_int(row[2], 1), health.last_complete_cycle));
    if (when) answered[as_text(row[0])] = *when;
  }
  // An access point's name and location go beside its MAC in every series
  // that names it; empty where it has none.
  const ApNames names = load_ap_names(db);
  // An access point without an ApName entry gets the default ApName, so both labels are still
  // written, empty.
  auto name_labels = [&names](const std::string& mac) {
    auto found = names.find(mac);
    const ApName none;
    const ApName& name = found == names.end() ? none : found->second;
    return ",ap_name=\"" + label_value(name.name) + "\",ap_location=\"" + label_value(name.location) + "\"";
  };
  // Labels in a fixed order: ap, ap_name, ap_location, address. The MAC and the address are
  // escaped like every other value.
  auto ap_labels = [&name_labels](const Row& row) {
    return "{ap=\"" + label_value(as_text(row[0])) + "\"" + name_labels(as_text(row[0])) + ",address=\"" +
           label_value(as_text(row[1])) + "\"}";
  };
  family(out, "quorvane_ap_up", "gauge", nullptr,
         "1 when the access point answered within the last three cycles.");
  for (const Row& row : aps) {
    auto when = answered.find(as_text(row[0]));
    // With no known answer, access_point_up gets nullopt and decides from the timeouts count and
    // now alone.
    bool up = access_point_up(as_int(row[2]),
                              when == answered.end() ? std::nullopt : std::optional<int64_t>(when->second), now);
    out += "quorvane_ap_up" + ap_labels(row) + (up ? " 1\n" : " 0\n");
  }
  family(out, "quorvane_ap_last_answer_seconds", "gauge", "seconds",
         "When the access point last answered the agent, in seconds since 1970.");
  // Only access points with a known answer get a sample here; the others have no line in this
  // family.
  for (const Row& row : aps) {
    auto when = answered.find(as_text(row[0]));
    if (when != answered.end()) {
      out += "quorvane_ap_last_answer_seconds" + ap_labels(row) + " " + std::to_string(when->second) + "\n";
    }
  }
  family(out, "quorvane_ap_clients", "gauge", nullptr, "Clients seen on the access point within three cycles.");
  for (const Row& row : aps) {
    // operator[] inserts 0 for an access point with no recent clients, so each access point gets a
    // sample.
    out += "quorvane_ap_clients" + ap_labels(row) + " " + std::to_string(clients[as_text(row[0])]) + "\n";
  }

  // Names the rate column so that the loop below formats it with rate_mbps, which may give a
  // fraction, instead of as an integer.
  constexpr size_t kRateColumn = 5;
  std::vector<Row> rows = db.query(
      // The rate as reported (5.5 Mb/s stays 5.5), else twice the older whole number.
      "SELECT clientmacaddress, ssid, apmacaddress, rssi, snr, COALESCE(reporteddatarate, 2 * datarate) "
      "FROM clients WHERE readingtimestamp >= ? "
      "ORDER BY clientmacaddress, apmacaddress, ssid",
      {static_cast<int32_t>(now - kRecentSeconds)});
  auto client_labels = [&name_labels](const Row& row) {
    return "{mac=\"" + label_value(as_text(row[0])) + "\",ssid=\"" + label_value(as_text(row[1])) + "\",ap=\"" +
           label_value(as_text(row[2])) + "\"" + name_labels(as_text(row[2])) + "}";
  };
  // One entry per per-client family; column indexes into rows from the query above.
  struct ClientMetric {
    const char* name;
    const char* unit;
    const char* help;
    size_t column;
  } client_metrics[] = {{"quorvane_client_rssi_dbm", "dbm", "The client's latest signal strength.", 3},
                        {"quorvane_client_snr_db", "db", "The client's latest signal-to-noise ratio.", 4},
                        {"quorvane_client_rate_mbps", "mbps", "The client's latest data rate.", kRateColumn}};
  for (const ClientMetric& metric : client_metrics) {
    family(out, metric.name, "gauge", metric.unit, metric.help);
    for (const Row& row : rows) {
      // A null value writes no sample. A client without an SNR, for instance, is missing only from
      // the SNR family.
      if (row[metric.column]) {
        const std::string value = metric.column == kRateColumn ? rate_mbps(row[metric.column]).dump()
                                                               : std::to_string(as_int(row[metric.column]));
        out += std::string(metric.name) + client_labels(row) + " " + value + "\n";
      }
    }
  }

  family(out, "quorvane_alerts", "gauge", nullptr, "Alert rows by kind and status.");
  std::map<std::pair<std::string, std::string>, int64_t> alerts;
  // Seeds the alert ids 1001 to 1005 with all three statuses at zero, so each kind and status pair
  // appears even when no rows have it.
  for (int64_t id = 1001; id <= 1005; ++id) {
    for (const char* status : {"new", "acknowledged", "cleared"}) alerts[{alert_kind(id), status}] = 0;
  }
  // The CASE gives 0 for new, 1 for acknowledged and 2 for cleared, with cleared tested first. A
  // row that is both acknowledged and cleared counts as cleared, and the number indexes kStatus
  // below.
  for (const Row& row : db.query(
           "SELECT alertid, CASE WHEN COALESCE(cleared, 0) <> 0 THEN 2 WHEN COALESCE(acknowledge, 0) <> 0 THEN 1 "
           "ELSE 0 END, COUNT(*) FROM alerts GROUP BY 1, 2")) {
    const char* kind = alert_kind(as_int(row[0]));
    static const char* const kStatus[] = {"new", "acknowledged", "cleared"};
    // Rows whose alertid alert_kind does not know are dropped rather than given a kind.
    if (kind) alerts[{kind, kStatus[as_int(row[1])]}] += as_int(row[2]);
  }
  // The map orders the lines by kind, then by status text.
  for (const auto& [key, count] : alerts) {
    out += "quorvane_alerts{kind=\"" + label_value(key.first) + "\",status=\"" + key.second + "\"} " +
           std::to_string(count) + "\n";
  }

  // Without known health, every agent and mail family is left out, metadata included.
  if (health.known) {
    family(out, "quorvane_agent_last_complete_cycle_seconds", "gauge", "seconds",
           "When the agent's last complete cycle ended, in seconds since 1970.");
    if (health.last_complete_cycle) {
      out += "quorvane_agent_last_complete_cycle_seconds " + std::to_string(*health.last_complete_cycle) + "\n";
    }
    // A counter family's samples take the _total suffix, so the family name and the sample name
    // differ on purpose.
    family(out, "quorvane_agent_cycles_failed", "counter", nullptr,
           "Cycles that did not reach the database on time, by reason (gap records).");
    for (const auto& [reason, cycles] : health.cycles_failed) {
      out += "quorvane_agent_cycles_failed_total{reason=\"" + label_value(reason) + "\"} " + std::to_string(cycles) +
             "\n";
    }
    family(out, "quorvane_agent_spool_depth", "gauge", nullptr,
           "Cycles waiting in the agent's spool when it last reached the database.");
    out += "quorvane_agent_spool_depth " + std::to_string(health.spool_depth) + "\n";
    family(out, "quorvane_alerts_unmailed", "gauge", nullptr,
           "Alerts alert mail has yet to deliver (absent while mail is off).");
    if (health.unmailed_alerts) {
      out += "quorvane_alerts_unmailed " + std::to_string(*health.unmailed_alerts) + "\n";
    }
    family(out, "quorvane_mail_failures", "counter", nullptr, "Alert mail messages that did not go.");
    out += "quorvane_mail_failures_total " + std::to_string(health.mail_failures) + "\n";
  }
  out += "# EOF\n";
  return out;
}

namespace {

// True for IPv4 127.x.x.x, the IPv6 loopback ::1, and IPv4-mapped 127 addresses.
bool loopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// HTTP basic authentication (RFC 7617) with any account, for scrapers
// that hold no session.
bool basic_auth_ok(Context& context, const http::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  if (header.rfind("Basic ", 0) != 0) return false;
  std::string decoded;
  {
    std::string encoded = header.substr(6);
    // EVP_DecodeBlock writes 3 bytes for each 4 characters, so encoded.size() + 4 is always room
    // enough.
    std::vector<unsigned char> out(encoded.size() + 4);
    int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                                 static_cast<int>(encoded.size()));
    if (length < 0) return false;
    // EVP_DecodeBlock counts the padding's zero bytes too.
    size_t padding = 0;
    // Example: "YQ==" decodes to "a", but EVP_DecodeBlock returns 3. Two padding characters take 2
    // off, leaving a length of 1.
    if (!encoded.empty() && encoded.back() == '=') ++padding;
    if (encoded.size() > 1 && encoded[encoded.size() - 2] == '=') ++padding;
    decoded.assign(reinterpret_cast<char*>(out.data()), static_cast<size_t>(length) - padding);
  }
  // Splits at the first colon, so a password may itself contain colons.
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  std::shared_ptr<const AccountStore::Snapshot> accounts = context.accounts->current();
  const Account* account = accounts->find(decoded.substr(0, colon));
  // A name with no account still costs one verification, against stand_in_hash(). Success needs
  // both a right password and a real account.
  bool password_right =
      verify_password(decoded.substr(colon + 1), account ? account->password_hash : stand_in_hash());
  return password_right && account != nullptr;
}

}  // namespace

void add_metrics_route(http::Server& server, Context& context) {
  server.Get("/metrics", guarded([&context](const http::Request& request, http::Response& response) {
    bool allowed = (context.settings.metrics_open_on_loopback && loopback(request.remote_addr)) ||
                   session_of(context, request).has_value();
    if (!allowed) {
      // Basic authentication costs a password hash: it shares the login's brake.
      if (!request.has_header("Authorization")) {
        response.set_header("WWW-Authenticate", "Basic realm=\"quorvane\", charset=\"UTF-8\"");
        throw HttpError(401, "login required");
      }
      // A nonzero wait refuses the request before any hash is checked, and Retry-After gives the
      // wait in seconds.
      if (long wait = context.throttle.admit(request.remote_addr)) {
        response.set_header("Retry-After", std::to_string(wait));
        throw HttpError(429, "too many failed logins; try again in " + std::to_string(wait) + " seconds");
      }
      if (!basic_auth_ok(context, request)) {
        context.throttle.failed(request.remote_addr);
        response.set_header("WWW-Authenticate", "Basic realm=\"quorvane\", charset=\"UTF-8\"");
        throw HttpError(401, "wrong user or password");
      }
      context.throttle.succeeded(request.remote_addr);
    }
    // The database is opened only once the request is admitted.
    Db db = context.open_db();
    response.set_content(metrics_text(db, context.answers), "application/openmetrics-text; version=1.0.0; charset=utf-8");
  }));
}

}  // namespace qweb
