#include "agent/db/alerts.h"

#include <string>

#include "agent/db/inventory.h"
#include "agent/db/sql_text.h"
#include "agent/db/statement.h"
#include "agent/globals.h"

namespace {

constexpr const char kOperation[] = "check_alerts";
// MAC texts are 17 characters; a longer value arrives cut to that.
constexpr size_t kMacBuffer = 18;

// Readings at or below threshold within the last `cycles` cycles, grouped
// per access point and client, where the group has at least `needed`.
std::string reading_rule(const char* column, int16_t threshold, int16_t cycles, int16_t needed) {
  return format(
      "SELECT clientmacaddress, apmacaddress FROM signals WHERE %s <= %d AND readingtimestamp "
      ">= (%d - (%d * %d)) GROUP BY apmacaddress, clientmacaddress HAVING COUNT(*) >= %d",
      column, threshold, get_time(), cycles, poll_interval, needed);
}

std::string rule_query(alert_rule rule) {
  const agent_configuration& config = agent_config;
  switch (rule) {
    case kWeakSignalConsecutive:
      return reading_rule("rssi", config.rssithreshold, config.consecutivecount,
                          config.consecutivecount);
    case kWeakSignalWindow:
      return reading_rule("rssi", config.rssithreshold, config.windowlength, config.windowcount);
    case kLowSnrConsecutive:
      return reading_rule("snr", config.snrthreshold, config.consecutivecount,
                          config.consecutivecount);
    case kLowSnrWindow:
      return reading_rule("snr", config.snrthreshold, config.windowlength, config.windowcount);
    case kAccessPointSilent:
      return format("SELECT apmacaddress, apmacaddress FROM accesspoints WHERE timeouts >= %d",
                    ap_timeout_threshold);
  }
  return std::string();
}

bool alert_recorded(const std::string& station, const std::string& ap, alert_rule rule) {
  Statement lookup(kOperation);
  // A failed lookup reads as "not recorded": raising twice beats missing one.
  if (!lookup.execute(
          format("SELECT alerttimestamp, acknowledge FROM alerts WHERE "
                 "stationmacaddress='%s' AND apmacaddress='%s' AND alertid=%d",
                 sql_quote(station).c_str(), sql_quote(ap).c_str(), static_cast<int>(rule)),
          "Error getting existing stations (check_alerts).")) {
    return false;
  }
  return lookup.fetch();
}

void raise_alert(const std::string& station, const std::string& ap, alert_rule rule) {
  run_statement(
      kOperation,
      format("INSERT INTO alerts VALUES ('%s','%s',%d,%d,%d,0,0)", sql_quote(station).c_str(),
             sql_quote(ap).c_str(), static_cast<int>(rule), get_time(), 0),
      "Error writing log to DB (check_alerts).");
}

void evaluate(alert_rule rule) {
  Statement hits(kOperation);
  hits.execute(rule_query(rule), "Error getting alerts (check_alerts).");
  while (hits.fetch()) {
    std::string station = hits.get_text(1, kMacBuffer);
    std::string ap = hits.get_text(2, kMacBuffer);
    if (!alert_recorded(station, ap, rule)) raise_alert(station, ap, rule);
  }
}

}  // namespace

void check_alerts() {
  for (alert_rule rule : {kWeakSignalConsecutive, kWeakSignalWindow, kLowSnrConsecutive,
                          kLowSnrWindow, kAccessPointSilent}) {
    evaluate(rule);
  }
}
