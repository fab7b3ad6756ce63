#include "agent/db/alerts.h"

#include <string>

#include "agent/db/inventory.h"
#include "agent/db/sql_text.h"
#include "agent/db/statement.h"
#include "agent/db/transaction.h"
#include "agent/globals.h"
#include "agent/phase_trace.h"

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

// The lookup and the insert of every hit of one evaluation, each prepared
// once: a rule over thousands of clients costs one execution per hit, not a
// parse and a plan per hit.
class AlertWriter {
 public:
  bool recorded(const std::string& station, const std::string& ap, alert_rule rule) {
    if (!lookup_prepared_) {
      lookup_.prepare(
          "SELECT alerttimestamp, acknowledge FROM alerts WHERE stationmacaddress=? AND "
          "apmacaddress=? AND alertid=?",
          kLookupCaption);
      lookup_prepared_ = true;
    }
    lookup_.set_text(1, station);
    lookup_.set_text(2, ap);
    lookup_.set_long(3, static_cast<int32_t>(rule));
    // A failed lookup reads as "not recorded": raising twice beats missing one.
    const bool found = lookup_.run(kLookupCaption) && lookup_.fetch();
    lookup_.close_cursor();
    return found;
  }

  void raise(const std::string& station, const std::string& ap, alert_rule rule) {
    if (!insert_prepared_) {
      insert_.prepare("INSERT INTO alerts VALUES (?,?,?,?,?,0,0)", kInsertCaption);
      insert_prepared_ = true;
    }
    insert_.set_text(1, station);
    insert_.set_text(2, ap);
    insert_.set_long(3, static_cast<int32_t>(rule));
    insert_.set_long(4, get_time());
    insert_.set_long(5, 0);
    insert_.run(kInsertCaption);
  }

 private:
  static constexpr const char* kLookupCaption = "Error getting existing stations (check_alerts).";
  static constexpr const char* kInsertCaption = "Error writing log to DB (check_alerts).";
  Statement lookup_{kOperation};
  Statement insert_{kOperation};
  bool lookup_prepared_ = false;
  bool insert_prepared_ = false;
};

void evaluate(alert_rule rule, AlertWriter* writer) {
  PhaseTimer timer("alert-rule", std::to_string(static_cast<int>(rule)));
  Statement hits(kOperation);
  hits.execute(rule_query(rule), "Error getting alerts (check_alerts).");
  while (hits.fetch()) {
    std::string station = hits.get_text(1, kMacBuffer);
    std::string ap = hits.get_text(2, kMacBuffer);
    if (!writer->recorded(station, ap, rule)) writer->raise(station, ap, rule);
  }
}

}  // namespace

void check_alerts() {
  PhaseTimer timer("alerts");
  // One commit for the cycle's new alerts instead of one per alert; the
  // lookups see the alerts inserted before them all the same.
  Transaction transaction(kOperation);
  {
    AlertWriter writer;
    for (alert_rule rule : {kWeakSignalConsecutive, kWeakSignalWindow, kLowSnrConsecutive,
                            kLowSnrWindow, kAccessPointSilent}) {
      evaluate(rule, &writer);
    }
  }
  PhaseTimer commit("alerts-commit");
  transaction.commit();
}
