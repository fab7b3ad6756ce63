#include "web/src/event_log.h"

#include <algorithm>
#include <climits>
#include <set>

#include "web/src/text.h"

namespace qweb {

namespace {

// Texts of logs rows, by kind. An SNMP failure's text starts with "SNMP ",
// "Timeout: No Response from " or "Error in packet", or follows the address
// with ": SNMP "; the poller's texts follow it with ": the poller " or ":
// no result from its poller"; alert mail's start "Alert mail".
const std::vector<LogKind> kLogKinds = {
    {"snmp", "SNMP", {"SNMP %", "%: SNMP %", "Timeout: No Response from %", "Error in packet%"}},
    {"mail", "Mail", {"Alert mail%"}},
    {"database", "Database", {"There are 2 or more entries for this client%"}},
    {"poller", "Poller", {"%: the poller %", "%: no result from its poller%"}},
};

const std::vector<GapKind> kGapKinds = {
    {"database_unreachable", "Database away"},
    {"spool_dropped", "Spooled cycles dropped"},
    {"worker_ended", "Cycle ended early"},
    {"poller_killed", "Poller stopped"},
    {"mail_not_sent", "Mail not sent"},
};

// SQL LIKE with '%' as the only wildcard, as the patterns above use it.
bool like(const std::string& text, const char* pattern) {
  size_t t = 0, p = 0;
  const size_t plen = std::char_traits<char>::length(pattern);
  size_t star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < plen && pattern[p] == '%') {
      star = p++;
      resume = t;
    } else if (p < plen && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < plen && pattern[p] == '%') ++p;
  return p == plen;
}

// A text placed in a LIKE pattern matches itself only: the wildcards and
// the escape character are escaped.
std::string like_literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

struct Condition {
  std::string sql;
  std::vector<Param> params;
  void add(const std::string& clause, const std::vector<Param>& values = {}) {
    sql += " AND " + clause;
    params.insert(params.end(), values.begin(), values.end());
  }
};

// "(m LIKE ? OR m LIKE ? ...)" over a kind's patterns.
std::string any_pattern(const LogKind& kind, std::vector<Param>* params) {
  std::string sql = "(";
  for (const char* pattern : kind.patterns) {
    if (sql.size() > 1) sql += " OR ";
    sql += "COALESCE(logmessage, '') LIKE ?";
    params->emplace_back(std::string(pattern));
  }
  return sql + ")";
}

// The logs rows of a kind: its patterns, and none of an earlier kind's, as
// log_kind_of takes the first kind whose pattern matches.
void add_log_kind(const std::string& id, Condition* where) {
  std::vector<Param> params;
  std::string sql;
  for (const LogKind& kind : kLogKinds) {
    if (kind.id == id) {
      // Appended last, as its parameters come after the earlier kinds'.
      std::string own = any_pattern(kind, &params);
      sql = sql.empty() ? own : sql + " AND " + own;
      where->add(sql, params);
      return;
    }
    std::string earlier = "NOT " + any_pattern(kind, &params);
    sql = sql.empty() ? earlier : sql + " AND " + earlier;
  }
  // "other": none of them.
  where->add(sql, params);
}

// The logs rows that name the access point.
void add_log_access_point(const LogAccessPoint& ap, Condition* where) {
  std::string sql = "(logmessage LIKE ? ESCAPE '\\'";
  std::vector<Param> params{"%" + like_literal(ap.mac) + "%"};
  if (!ap.address.empty()) {
    sql += " OR logmessage LIKE ? ESCAPE '\\' OR logmessage LIKE ? ESCAPE '\\'";
    params.emplace_back(like_literal(ap.address) + ": %");
    params.emplace_back("% " + like_literal(ap.address));
  }
  where->add(sql + ")", params);
}

bool is_log_kind(const std::string& kind) {
  return kind == kOtherKind || std::any_of(kLogKinds.begin(), kLogKinds.end(),
                                           [&](const LogKind& k) { return kind == k.id; });
}

int32_t clamp32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Rows of logs with logtimestamp in [from, before), newest first, at most
// `rows` (0: no bound), or those of exactly one second.
std::vector<LogEntry> read_logs(Db& db, const LogQuery& query, const std::vector<LogAccessPoint>& known,
                                int64_t from, int64_t before, int rows) {
  Condition where;
  where.params = {clamp32(from), clamp32(before)};
  if (query.access_point) add_log_access_point(*query.access_point, &where);
  if (!query.kind.empty()) add_log_kind(query.kind, &where);
  std::string sql = "SELECT logtimestamp, logmessage FROM logs WHERE logtimestamp >= ? AND logtimestamp < ?" +
                    where.sql + " ORDER BY logtimestamp DESC";
  if (rows > 0) {
    sql += " ROWS ?";
    where.params.emplace_back(static_cast<int32_t>(rows));
  }
  std::vector<LogEntry> entries;
  for (const Row& row : db.query(sql, where.params)) {
    LogEntry entry;
    entry.at = as_int(row[0]);
    entry.source = "log";
    const std::string text = as_text(row[1]);
    entry.kind = log_kind_of(text);
    entry.message = display_text(text);
    for (const LogAccessPoint& ap : known) {
      if (log_names_access_point(text, ap)) {
        entry.ap_mac = ap.mac;
        break;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<LogEntry> read_gaps(Db& db, const LogQuery& query, int64_t from, int64_t before, int rows) {
  Condition where;
  where.params = {clamp32(from), clamp32(before)};
  if (query.access_point) where.add("apmacaddress = ?", {query.access_point->mac});
  if (!query.kind.empty()) where.add("kind = ?", {query.kind});
  std::string sql =
      "SELECT totimestamp, kind, apmacaddress, detail, fromtimestamp, cyclecount FROM gaps "
      "WHERE totimestamp >= ? AND totimestamp < ?" +
      where.sql + " ORDER BY totimestamp DESC";
  if (rows > 0) {
    sql += " ROWS ?";
    where.params.emplace_back(static_cast<int32_t>(rows));
  }
  std::vector<LogEntry> entries;
  for (const Row& row : db.query(sql, where.params)) {
    LogEntry entry;
    entry.at = as_int(row[0]);
    entry.source = "gap";
    entry.kind = as_text(row[1]);
    entry.ap_mac = as_text(row[2]);
    entry.message = display_text(as_text(row[3]));
    entry.from = as_opt_int(row[4]);
    entry.cycles = as_int(row[5]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Both sources, as the kind filter allows, merged newest first; within a
// second, gaps first, then by text, so that a page reads the same each time.
std::vector<LogEntry> read_both(Db& db, const LogQuery& query, const std::vector<LogAccessPoint>& known,
                                int64_t from, int64_t before, int rows) {
  std::vector<LogEntry> entries;
  if (query.kind.empty() || is_log_kind(query.kind)) entries = read_logs(db, query, known, from, before, rows);
  if (query.kind.empty() || !is_log_kind(query.kind)) {
    std::vector<LogEntry> gaps = read_gaps(db, query, from, before, rows);
    entries.insert(entries.end(), gaps.begin(), gaps.end());
  }
  std::sort(entries.begin(), entries.end(), [](const LogEntry& a, const LogEntry& b) {
    if (a.at != b.at) return a.at > b.at;
    if (a.source != b.source) return a.source == "gap";
    return a.message < b.message;
  });
  return entries;
}

}  // namespace

const std::vector<LogKind>& log_kinds() { return kLogKinds; }
const std::vector<GapKind>& gap_kinds() { return kGapKinds; }

std::string log_kind_of(const std::string& message) {
  for (const LogKind& kind : kLogKinds) {
    for (const char* pattern : kind.patterns) {
      if (like(message, pattern)) return kind.id;
    }
  }
  return kOtherKind;
}

bool log_names_access_point(const std::string& message, const LogAccessPoint& ap) {
  if (!ap.mac.empty() && message.find(ap.mac) != std::string::npos) return true;
  if (ap.address.empty()) return false;
  const std::string& a = ap.address;
  if (message.compare(0, a.size() + 2, a + ": ") == 0) return true;
  return message.size() > a.size() && message.compare(message.size() - a.size(), a.size(), a) == 0 &&
         message[message.size() - a.size() - 1] == ' ';
}

LogPage read_log_page(Db& db, const LogQuery& query, const std::vector<LogAccessPoint>& known) {
  const int limit = std::clamp(query.limit, 1, kMaxLogLimit);
  const int64_t from = query.from.value_or(INT32_MIN);
  const int64_t before = query.before.value_or(static_cast<int64_t>(INT32_MAX) + 1);
  // One row past the page tells whether there is more, and where the
  // page's last second ends: each source's newest limit + 1 rows hold the
  // merged newest limit + 1.
  std::vector<LogEntry> rows = read_both(db, query, known, from, before, limit + 1);
  LogPage page;
  if (static_cast<int>(rows.size()) <= limit) {
    page.entries = std::move(rows);
    return page;
  }
  const int64_t last = rows[limit - 1].at;
  if (rows[limit].at != last) {
    rows.resize(limit);
    page.entries = std::move(rows);
    page.next_before = last;
    return page;
  }
  // The page's last second goes on past it: it ends before that second...
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const LogEntry& e) { return e.at <= last; }),
             rows.end());
  if (!rows.empty()) {
    page.entries = std::move(rows);
    page.next_before = last + 1;
    return page;
  }
  // ... unless that second fills it: then the page is that second alone.
  std::vector<LogEntry> second = read_both(db, query, known, last, last + 1, kMaxSecond + 1);
  if (static_cast<int>(second.size()) > kMaxSecond) {
    second.resize(kMaxSecond);
    page.second_cut = true;
  }
  page.entries = std::move(second);
  page.next_before = last;
  // Whether anything older is left is the next page's to say; an empty
  // next page ends the walk.
  return page;
}

std::vector<LogAccessPoint> log_access_points(Db& db) {
  std::vector<LogAccessPoint> aps;
  for (const Row& row : db.query("SELECT apmacaddress, apipaddress FROM accesspoints ORDER BY apmacaddress")) {
    aps.push_back({as_text(row[0]), as_text(row[1])});
  }
  return aps;
}

std::optional<SnmpTrouble> last_snmp_trouble(Db& db, const LogAccessPoint& ap,
                                             std::optional<int64_t> last_answer, int64_t now,
                                             int64_t window) {
  Condition where;
  add_log_access_point(ap, &where);
  add_log_kind("snmp", &where);
  const int32_t floor = clamp32(now - window);
  std::vector<Param> params{floor};
  params.insert(params.end(), where.params.begin(), where.params.end());
  std::vector<Row> newest = db.query(
      "SELECT logtimestamp FROM logs WHERE logtimestamp >= ?" + where.sql + " ORDER BY logtimestamp DESC ROWS 1",
      params);
  if (newest.empty() || !newest[0][0]) return std::nullopt;
  SnmpTrouble trouble;
  trouble.at = as_int(newest[0][0]);
  params[0] = clamp32(trouble.at);
  std::set<std::string> seen;
  for (const Row& row : db.query("SELECT logmessage FROM logs WHERE logtimestamp = ?" + where.sql, params)) {
    std::string text = display_text(as_text(row[0]));
    if (seen.insert(text).second) trouble.messages.push_back(text);
  }
  // Status rows ("SNMP STAT_ERROR: ...") before the reasons that follow them.
  std::stable_sort(trouble.messages.begin(), trouble.messages.end(), [](const std::string& a, const std::string& b) {
    return (a.find(": SNMP request failed: ") == std::string::npos) &&
           (b.find(": SNMP request failed: ") != std::string::npos);
  });
  // The first trouble after the last answer: an answer ends a stretch.
  const int64_t after = std::max<int64_t>(last_answer.value_or(INT32_MIN), static_cast<int64_t>(floor) - 1);
  params[0] = clamp32(after);
  std::vector<Row> first = db.query("SELECT MIN(logtimestamp) FROM logs WHERE logtimestamp > ?" + where.sql, params);
  trouble.since = !first.empty() && first[0][0] ? as_int(first[0][0]) : trouble.at;
  return trouble;
}

}  // namespace qweb
