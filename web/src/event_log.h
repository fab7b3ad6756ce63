// The agent's event log as a person reads it: the rows of logs (free texts)
// and of gaps (records with a kind), merged newest first, filtered by access
// point, kind and time, one bounded page at a time.
//
// logs rows carry no access point and no kind, only the agent's texts,
// whose forms are fixed: an SNMP failure names the access point's address
// at the start ("<address>: ...") or at the end ("... from <address>"), and
// alert mail names the access point's MAC. A row belongs to an access point
// when its text names its current address in one of those places or its
// MAC anywhere; its kind comes from the text's form (kLogKinds below).
#ifndef QUORVANE_WEB_EVENT_LOG_H_
#define QUORVANE_WEB_EVENT_LOG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/src/db.h"

namespace qweb {

// The kinds a logs row can have, by the forms of its text; "other" for a
// text of none of them. Gap rows have their stored kind.
struct LogKind {
  const char* id;
  const char* label;
  std::vector<const char*> patterns;  // SQL LIKE patterns with % only
};
const std::vector<LogKind>& log_kinds();
inline constexpr const char kOtherKind[] = "other";
// The gap kinds the agent records, with their labels.
struct GapKind {
  const char* id;
  const char* label;
};
const std::vector<GapKind>& gap_kinds();

// The kind of a logs row's text.
std::string log_kind_of(const std::string& message);

// An access point as the filter knows it.
struct LogAccessPoint {
  std::string mac;
  std::string address;  // may be empty
};

// Whether a logs text names the access point (see above).
bool log_names_access_point(const std::string& message, const LogAccessPoint& ap);

struct LogQuery {
  std::optional<LogAccessPoint> access_point;
  std::string kind;                  // empty: every kind
  std::optional<int64_t> from;       // at or after
  std::optional<int64_t> before;     // strictly before: the page cursor, or the end of the range
  int limit = 50;
};

struct LogEntry {
  int64_t at = 0;             // logtimestamp, or a gap's last second
  std::string source;         // "log" or "gap"
  std::string kind;
  std::string message;        // the text, or the gap's detail
  std::string ap_mac;         // the access point it concerns, if known
  std::optional<int64_t> from;  // gaps: the first second
  int64_t cycles = 0;           // gaps: the cycles (or alerts) it concerns
};

struct LogPage {
  std::vector<LogEntry> entries;  // newest first
  // The `before` of the next (older) page; none when this is the last.
  std::optional<int64_t> next_before;
  // More rows share one second than a page may hold; those past kMaxSecond
  // are not shown.
  bool second_cut = false;
};

inline constexpr int kMaxLogLimit = 200;
inline constexpr int kMaxSecond = 1000;

// One page. Entries of one second never straddle two pages, so that a
// cursor of whole seconds neither repeats nor skips any: a page ends before
// a second it cannot hold whole, or, when a single second fills it, holds
// that second alone (up to kMaxSecond rows). `known` lists the inventory's
// access points, to attribute logs rows.
LogPage read_log_page(Db& db, const LogQuery& query, const std::vector<LogAccessPoint>& known);

// The inventory's access points, by MAC.
std::vector<LogAccessPoint> log_access_points(Db& db);

// Why an access point is not answering, from the newest SNMP rows of the
// log that name it: the texts of the newest second, when, and since when
// such rows come without a break of an answer (from the first such row
// after `last_answer`, looking back at most `window` seconds).
struct SnmpTrouble {
  int64_t at = 0;
  int64_t since = 0;
  std::vector<std::string> messages;
};
std::optional<SnmpTrouble> last_snmp_trouble(Db& db, const LogAccessPoint& ap,
                                             std::optional<int64_t> last_answer, int64_t now,
                                             int64_t window);

}  // namespace qweb

#endif  // QUORVANE_WEB_EVENT_LOG_H_
