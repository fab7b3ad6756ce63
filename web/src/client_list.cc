#include "web/src/client_list.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <numeric>
#include <string_view>
#include <utility>

#include "web/src/text.h"

namespace qweb {

namespace {

// What the list sorts by: a text column (byte by byte; these come first) or
// a number. Sorting happens here rather than in SQL, since client names are
// text blobs, which the database does not order.
enum class SortColumn { kName, kMac, kIp, kSsid, kAp, kRadio, kRssi, kSnr, kRate, kSeen };

const std::map<std::string, SortColumn>& sort_columns() {
  static const std::map<std::string, SortColumn> columns = {
      {"name", SortColumn::kName}, {"mac", SortColumn::kMac},     {"ip", SortColumn::kIp},
      {"ssid", SortColumn::kSsid}, {"ap", SortColumn::kAp},       {"radio", SortColumn::kRadio},
      {"rssi", SortColumn::kRssi}, {"snr", SortColumn::kSnr},     {"rate", SortColumn::kRate},
      {"seen", SortColumn::kSeen}};
  return columns;
}

const Cell* text_of(const ClientRow& row, SortColumn column) {
  switch (column) {
    case SortColumn::kName: return &row.name;
    case SortColumn::kMac: return &row.mac;
    case SortColumn::kIp: return &row.ip;
    case SortColumn::kSsid: return &row.ssid;
    case SortColumn::kAp: return &row.ap_mac;
    default: return nullptr;
  }
}

const std::optional<int64_t>& number_of(const ClientRow& row, SortColumn column) {
  switch (column) {
    case SortColumn::kRadio: return row.radio;
    case SortColumn::kRssi: return row.rssi;
    case SortColumn::kSnr: return row.snr;
    case SortColumn::kRate: return row.rate_half_mbps;
    default: return row.seen;
  }
}

// A name of at most this many bytes travels as a VARCHAR, in the row itself;
// only a longer one is read as a blob, which costs a request to the
// database of its own (about half of the whole read at 4,000 clients).
constexpr int kInlineNameBytes = 1000;

// The columns of a ClientRow, in the order read_rows takes them.
const std::string& select_columns() {
  static const std::string columns =
      "SELECT id, IIF(OCTET_LENGTH(clientname) <= " + std::to_string(kInlineNameBytes) +
      ", CAST(clientname AS VARCHAR(" + std::to_string(kInlineNameBytes) +
      ")), NULL), IIF(OCTET_LENGTH(clientname) > " + std::to_string(kInlineNameBytes) +
      ", clientname, NULL), clientmacaddress, clientipaddress, ssid, apmacaddress, apinterface, rssi, snr, "
      "COALESCE(reporteddatarate, 2 * datarate), dups, retries, fails, clientuptime, readingtimestamp "
      "FROM clients";
  return columns;
}

std::vector<ClientRow> read_rows(Db& db, const std::string& where, const std::vector<Param>& params) {
  std::vector<Row> rows = db.query(select_columns() + where + " ORDER BY id", params);
  std::vector<ClientRow> clients;
  clients.reserve(rows.size());
  for (Row& row : rows) {
    ClientRow client;
    client.id = as_int(row[0]);
    client.name = row[1] ? std::move(row[1]) : std::move(row[2]);
    client.mac = std::move(row[3]);
    client.ip = std::move(row[4]);
    client.ssid = std::move(row[5]);
    client.ap_mac = std::move(row[6]);
    client.radio = as_opt_int(row[7]);
    client.rssi = as_opt_int(row[8]);
    client.snr = as_opt_int(row[9]);
    client.rate_half_mbps = as_opt_int(row[10]);
    client.rate_mbps = rate_mbps(row[10]);
    client.dups = as_opt_int(row[11]);
    client.retries = as_opt_int(row[12]);
    client.fails = as_opt_int(row[13]);
    client.uptime = as_opt_int(row[14]);
    client.seen = as_opt_int(row[15]);
    clients.push_back(std::move(client));
  }
  return clients;
}

ClientTableVersion table_version(Db& db) {
  // RDB$RECORD_VERSION is the transaction that wrote the row version a
  // statement sees: any committed change of a row changes it, so the sum
  // moves with every update, the count with every insert or delete.
  std::vector<Row> rows =
      db.query("SELECT COUNT(*), SUM(RDB$RECORD_VERSION), MAX(RDB$RECORD_VERSION) FROM clients");
  assert(rows.size() == 1);
  return ClientTableVersion{as_text(rows[0][0]), as_text(rows[0][1]), as_text(rows[0][2])};
}

json optional_number(const std::optional<int64_t>& value) { return value ? json(*value) : json(nullptr); }

// The order of the rows to show: by the column, NULLs first in ascending
// order; ties keep the order of id, in which the rows come.
std::vector<size_t> sorted_order(const std::vector<ClientRow>& rows, SortColumn column, bool descending) {
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const bool by_text = column <= SortColumn::kAp;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const ClientRow& first = rows[descending ? b : a];
    const ClientRow& second = rows[descending ? a : b];
    if (by_text) {
      const Cell& x = *text_of(first, column);
      const Cell& y = *text_of(second, column);
      if (!x || !y) return !x && y;
      return *x < *y;
    }
    const std::optional<int64_t>& x = number_of(first, column);
    const std::optional<int64_t>& y = number_of(second, column);
    if (!x || !y) return !x && y;
    return *x < *y;
  });
  return order;
}

// The "clients" array of the answer as JSON text.
std::string clients_json(const std::vector<ClientRow>& rows, const ClientListRequest& request,
                         const Thresholds& thresholds, const ApNames& names) {
  // The latest row of each client MAC is where it is now.
  std::map<std::string, int64_t> latest;
  for (const ClientRow& row : rows) {
    int64_t& seen = latest[as_text(row.mac)];
    seen = std::max(seen, row.seen.value_or(0));
  }
  json clients = json::array();
  clients.get_ref<json::array_t&>().reserve(rows.size());
  for (size_t i : sorted_order(rows, sort_columns().at(request.sort), request.descending)) {
    const ClientRow& row = rows[i];
    json client{{"id", row.id},
                {"name", text_value(row.name)},
                {"mac", text_value(row.mac)},
                {"ip", text_value(row.ip)},
                {"ssid", text_value(row.ssid)},
                {"ap_mac", text_value(row.ap_mac)},
                {"radio", optional_number(row.radio)},
                {"rssi", optional_number(row.rssi)},
                {"snr", optional_number(row.snr)},
                {"rate", row.rate_mbps},
                {"dups", optional_number(row.dups)},
                {"retries", optional_number(row.retries)},
                {"fails", optional_number(row.fails)},
                {"uptime_seconds", optional_number(row.uptime)},
                {"seen_at", optional_number(row.seen)},
                {"weak_rssi", row.rssi && *row.rssi <= thresholds.rssi},
                {"weak_snr", row.snr && *row.snr <= thresholds.snr},
                {"current", latest[as_text(row.mac)] == row.seen.value_or(0)}};
    add_ap_name(client, names, as_text(row.ap_mac));
    clients.push_back(std::move(client));
  }
  return clients.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The whole answer around its "clients" array. The other members are few
// and small, so they are dumped each time and the array's text is set in
// front of them: JSON objects dump their keys in sorted order, and
// "clients" sorts before "now" and "thresholds".
std::string whole_answer(const std::string& clients, const Thresholds& thresholds, int64_t now) {
  const std::string rest =
      json{{"now", now}, {"thresholds", json{{"rssi", thresholds.rssi}, {"snr", thresholds.snr}}}}.dump();
  assert(rest.size() > 2 && rest.front() == '{');
  std::string answer;
  answer.reserve(clients.size() + rest.size() + 16);
  answer += "{\"clients\":";
  answer += clients;
  answer += ',';
  answer.append(rest, 1, std::string::npos);
  return answer;
}

bool same_texts(const ApNames& a, const ApNames& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.first == y.first && x.second.name == y.second.name && x.second.location == y.second.location;
         });
}

// SQL's comparison of two texts of the database's character set (NONE).
int padded_compare(std::string_view a, std::string_view b) {
  const size_t length = std::max(a.size(), b.size());
  for (size_t i = 0; i < length; ++i) {
    const unsigned char x = i < a.size() ? a[i] : ' ';
    const unsigned char y = i < b.size() ? b[i] : ' ';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// NULL first, then as SQL orders texts.
int compare_cells(const Cell& a, const Cell& b) {
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  return padded_compare(*a, *b);
}

struct CellLess {
  bool operator()(const Cell& a, const Cell& b) const { return compare_cells(a, b) < 0; }
};

}  // namespace

std::map<std::string, int64_t> newest_reading_by_ap(const std::vector<ClientRow>& rows) {
  std::map<Cell, std::pair<std::string, int64_t>, CellLess> groups;  // spelling, newest
  for (const ClientRow& row : rows) {
    if (!row.ap_mac || !row.seen) continue;
    auto [group, added] = groups.try_emplace(row.ap_mac, *row.ap_mac, *row.seen);
    if (!added) group->second.second = std::max(group->second.second, *row.seen);
  }
  std::map<std::string, int64_t> newest;
  for (const auto& entry : groups) newest.insert(entry.second);
  return newest;
}

std::vector<ClientCount> recent_client_counts(const std::vector<ClientRow>& rows, int64_t since) {
  auto less = [](const ClientCount& a, const ClientCount& b) {
    if (int order = compare_cells(a.ap_mac, b.ap_mac)) return order < 0;
    if (a.radio != b.radio) return a.radio < b.radio;  // nullopt first
    return compare_cells(a.ssid, b.ssid) < 0;
  };
  std::map<ClientCount, int64_t, decltype(less)> counts(less);
  for (const ClientRow& row : rows) {
    if (row.seen && *row.seen >= since) ++counts[ClientCount{row.ap_mac, row.radio, row.ssid, 0}];
  }
  std::vector<ClientCount> result;
  result.reserve(counts.size());
  for (const auto& [group, clients] : counts) {
    result.push_back(group);
    result.back().clients = clients;
  }
  return result;
}

bool client_sort_key_known(const std::string& key) { return sort_columns().count(key) > 0; }

ClientListCache::Read ClientListCache::rows_of(Db& db, const ClientTableVersion& version) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (version_ == version && rows_) return Read{rows_, true};
  }
  // Read outside the lock. The rows are the version's only when the table
  // has the same version after them (a change committed in between, outside
  // a snapshot, may have been read or not): only then are they kept.
  Rows rows = std::make_shared<const std::vector<ClientRow>>(read_rows(db, "", {}));
  if (!(table_version(db) == version)) return Read{rows, false};
  std::lock_guard<std::mutex> lock(mutex_);
  if (!(version_ == version)) answers_.clear();
  version_ = version;
  rows_ = rows;
  return Read{rows, true};
}

ClientListCache::Rows ClientListCache::rows(Db& db) { return rows_of(db, table_version(db)).rows; }

std::string ClientListCache::answer(Db& db, const ClientListRequest& request, int64_t now) {
  assert(client_sort_key_known(request.sort));
  const Thresholds thresholds = load_thresholds(db);
  const ApNames names = load_ap_names(db);
  if (request.filtered()) {
    std::string where = " WHERE 1 = 1";
    std::vector<Param> params;
    if (request.ssid) {
      where += " AND ssid = ?";
      params.push_back(*request.ssid);
    }
    if (request.ap) {
      where += " AND apmacaddress = ?";
      params.push_back(*request.ap);
    }
    if (request.weak_only) {
      where += " AND (rssi <= ? OR snr <= ?)";
      params.push_back(static_cast<int32_t>(thresholds.rssi));
      params.push_back(static_cast<int32_t>(thresholds.snr));
    }
    return whole_answer(clients_json(read_rows(db, where, params), request, thresholds, names), thresholds, now);
  }

  const ClientTableVersion version = table_version(db);
  auto same_choices = [&](const Kept& kept) {
    return kept.sort == request.sort && kept.descending == request.descending &&
           kept.thresholds.rssi == thresholds.rssi && kept.thresholds.snr == thresholds.snr &&
           same_texts(kept.names, names);
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (version_ == version) {
      auto found = std::find_if(answers_.begin(), answers_.end(), same_choices);
      if (found != answers_.end()) {
        // Most recently used first, so that the oldest goes when full.
        std::rotate(answers_.begin(), found, found + 1);
        return whole_answer(answers_.front().clients_json, thresholds, now);
      }
    }
  }
  const Read read = rows_of(db, version);
  Kept kept{request.sort, request.descending, thresholds, names,
            clients_json(*read.rows, request, thresholds, names)};
  std::string answer = whole_answer(kept.clients_json, thresholds, now);
  std::lock_guard<std::mutex> lock(mutex_);
  if (read.of_version && version_ == version) {
    answers_.erase(std::remove_if(answers_.begin(), answers_.end(), same_choices), answers_.end());
    answers_.insert(answers_.begin(), std::move(kept));
    if (answers_.size() > kMostAnswers) answers_.resize(kMostAnswers);
  }
  return answer;
}

}  // namespace qweb
