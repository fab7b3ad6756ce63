// The alerts that alert mail has yet to report, with what the database
// knows about each, and the mark that an alert has been mailed.
#ifndef QUORVANE_AGENT_DB_UNMAILED_ALERTS_H_
#define QUORVANE_AGENT_DB_UNMAILED_ALERTS_H_

#include <cstdint>
#include <string>
#include <vector>

// One signals row that met the alert's condition.
struct alert_reading {
  int32_t readingtimestamp = 0;
  int32_t rssi = 0;
  int32_t snr = 0;
};

// An alerts row (its identity and time) and what goes with it. Texts come
// from the access points and may hold any byte: they are data, never
// anything else.
struct unmailed_alert {
  std::string stationmacaddress;
  std::string apmacaddress;
  int32_t alertid = 0;
  int32_t alerttimestamp = 0;
  // The client's stored row on that access point (rules 1001 to 1004);
  // empty when it has none.
  std::string clientname;
  std::string clientipaddress;
  // The access point's address, and its timeouts counter (rule 1005).
  std::string apipaddress;
  // Its name and location as set in the web console; empty without them
  // (or without the console's table).
  std::string apname;
  std::string aplocation;
  int32_t timeouts = 0;
  // The client's readings on that access point that meet the rule's
  // condition within its window before the alert, newest first, at most
  // kMaxMailedReadings.
  std::vector<alert_reading> readings;
};

inline constexpr int kMaxMailedReadings = 10;
// A client name longer than this is cut for the mail.
inline constexpr size_t kMaxMailedNameLength = 1024;

// The alerts not yet mailed (emailed 0) that were raised at or after
// `since`, oldest first, each with its details. The thresholds and windows
// are those of agent_config. A failed query prints its caption and yields
// what was read.
std::vector<unmailed_alert> load_unmailed_alerts(int32_t since);

// The alerts table's emailed column: 0 until a server accepts a message
// that lists the alert; kAlertMailRefused when a server refused, for its
// content, a message that listed that alert alone, so that it is not sent
// again and does not hold back the alerts after it.
inline constexpr int kAlertMailed = 1;
inline constexpr int kAlertMailRefused = 2;

// Sets exactly this alert's (identity and time) emailed column to state.
void mark_alert_mail_state(const unmailed_alert& alert, int state);

#endif  // QUORVANE_AGENT_DB_UNMAILED_ALERTS_H_
