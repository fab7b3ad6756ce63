/*
 * Reads the alerts rows not yet mailed, fills each with details from further queries, and marks an
 * alert's mail state. load_unmailed_alerts first reads the list on one statement and frees it
 * before the detail queries run, each on a statement of its own. Alerts of the four readings rules
 * get the client's row and its matching signals. Every alert gets its access point's row, and its
 * console name when the AP_NAMES table exists. Every text taken from an alert enters the SQL
 * through sql_quote.
 */
#include "agent/db/unmailed_alerts.h"

#include "agent/db/alerts.h"
#include "agent/db/catalog.h"
#include "agent/db/inventory.h"
#include "agent/db/sql_text.h"
#include "agent/db/statement.h"
#include "agent/globals.h"

namespace {

constexpr const char kOperation[] = "mail_new_alerts";
// MAC texts are 17 characters.
constexpr size_t kMacBuffer = 18;
// Addresses: the clients column holds 15 characters, the access points' 15.
constexpr size_t kAddressBuffer = 64;
// An access point's name and location: the console's columns hold 400 bytes.
constexpr size_t kApNameBuffer = 401;

// The readings rule `alertid` counts: its column, threshold and window.
struct reading_rule {
  const char* column;
  int16_t threshold;
  int16_t cycles;
};

// Maps the four readings rules to the column compared, the threshold and the number of cycles to
// look back. Any other alertid returns false and so gets no client or readings details.
bool rule_of(int32_t alertid, reading_rule* rule) {
  const agent_configuration& c = agent_config;
  switch (alertid) {
    case kWeakSignalConsecutive: *rule = {"rssi", c.rssithreshold, c.consecutivecount}; return true;
    case kWeakSignalWindow: *rule = {"rssi", c.rssithreshold, c.windowlength}; return true;
    case kLowSnrConsecutive: *rule = {"snr", c.snrthreshold, c.consecutivecount}; return true;
    case kLowSnrWindow: *rule = {"snr", c.snrthreshold, c.windowlength}; return true;
    default: return false;
  }
}

// Selects the alert's client on its access point; the clients and signals queries both use it.
std::string pair_condition(const unmailed_alert& a) {
  return format("clientmacaddress='%s' AND apmacaddress='%s'",
                sql_quote(a.stationmacaddress).c_str(), sql_quote(a.apmacaddress).c_str());
}

void load_client(unmailed_alert* a) {
  Statement client(kOperation);
  // A client seen under several SSIDs has several rows: the latest tells.
  if (!client.execute("SELECT clientname, clientipaddress FROM clients WHERE " +
                          pair_condition(*a) + " ORDER BY readingtimestamp DESC",
                      "Error getting alert details (mail_new_alerts).") ||
      !client.fetch()) {
    return;
  }
  // A buffer one byte longer than kMaxMailedNameLength keeps a name of up to that many bytes whole
  // and cuts a longer one.
  a->clientname = client.get_text(1, kMaxMailedNameLength + 1);
  a->clientipaddress = client.get_text(2, kAddressBuffer);
}

void load_readings(unmailed_alert* a, const reading_rule& rule) {
  Statement readings(kOperation);
  // The window reaches rule.cycles poll intervals back from the alert. For example, with 5 cycles
  // and a poll_interval of 60, an alert at 10000 looks at readings from 9700 to 10000. cycles is
  // widened to int32_t before the multiply.
  const int32_t from = a->alerttimestamp - static_cast<int32_t>(rule.cycles) * poll_interval;
  // Keeps only readings at or below the rule's threshold, newest first, and at most
  // kMaxMailedReadings of them.
  if (!readings.execute(format("SELECT FIRST %d readingtimestamp, rssi, snr FROM signals WHERE "
                               "%s AND %s <= %d AND readingtimestamp >= %d AND "
                               "readingtimestamp <= %d ORDER BY readingtimestamp DESC",
                               kMaxMailedReadings, pair_condition(*a).c_str(), rule.column,
                               rule.threshold, from, a->alerttimestamp),
                        "Error getting alert details (mail_new_alerts).")) {
    return;
  }
  while (readings.fetch()) {
    alert_reading r;
    readings.get_long(1, &r.readingtimestamp);
    readings.get_long(2, &r.rssi);
    readings.get_long(3, &r.snr);
    a->readings.push_back(r);
  }
}

void load_access_point(unmailed_alert* a) {
  Statement ap(kOperation);
  if (!ap.execute(format("SELECT apipaddress, timeouts FROM accesspoints WHERE apmacaddress='%s'",
                         sql_quote(a->apmacaddress).c_str()),
                  "Error getting alert details (mail_new_alerts).") ||
      !ap.fetch()) {
    return;
  }
  a->apipaddress = ap.get_text(1, kAddressBuffer);
  ap.get_long(2, &a->timeouts);
}

void load_access_point_name(unmailed_alert* a) {
  Statement name(kOperation);
  if (!name.execute(format("SELECT apname, aplocation FROM ap_names WHERE apmacaddress='%s'",
                           sql_quote(a->apmacaddress).c_str()),
                    "Error getting alert details (mail_new_alerts).") ||
      !name.fetch()) {
    return;
  }
  a->apname = name.get_text(1, kApNameBuffer);
  a->aplocation = name.get_text(2, kApNameBuffer);
}

}  // namespace

std::vector<unmailed_alert> load_unmailed_alerts(int32_t since) {
  std::vector<unmailed_alert> alerts;
  {
    // Scoped so that this statement is freed before the per-alert queries open their own.
    Statement rows(kOperation);
    if (rows.execute(format("SELECT stationmacaddress, apmacaddress, alertid, alerttimestamp "
                            "FROM alerts WHERE COALESCE(emailed, 0) = 0 AND alerttimestamp >= %d "
                            "ORDER BY alerttimestamp, alertid, apmacaddress, stationmacaddress",
                            since),
                     "Error getting unmailed alerts (mail_new_alerts).")) {
      while (rows.fetch()) {
        unmailed_alert a;
        a.stationmacaddress = rows.get_text(1, kMacBuffer);
        a.apmacaddress = rows.get_text(2, kMacBuffer);
        rows.get_long(3, &a.alertid);
        rows.get_long(4, &a.alerttimestamp);
        alerts.push_back(std::move(a));
      }
    }
  }
  // A database without the web console has no names: the MACs alone tell.
  const bool names = !alerts.empty() && has_table(kOperation, "AP_NAMES");
  for (unmailed_alert& a : alerts) {
    reading_rule rule;
    if (rule_of(a.alertid, &rule)) {
      load_client(&a);
      load_readings(&a, rule);
    }
    // Runs whatever the rule, so every alert carries its access point's address and timeouts
    // counter.
    load_access_point(&a);
    if (names) load_access_point_name(&a);
  }
  return alerts;
}

void mark_alert_mail_state(const unmailed_alert& a, int state) {
  // The key includes the alert's timestamp, so another alert for the same pair and rule stays
  // unmarked.
  run_statement(kOperation,
                format("UPDATE alerts SET emailed = %d WHERE stationmacaddress='%s' AND "
                       "apmacaddress='%s' AND alertid=%d AND alerttimestamp=%d",
                       state, sql_quote(a.stationmacaddress).c_str(),
                       sql_quote(a.apmacaddress).c_str(), a.alertid, a.alerttimestamp),
                "Error marking alert mailed (mail_new_alerts).");
}
