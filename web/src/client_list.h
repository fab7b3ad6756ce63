// The clients list (GET /api/clients, see web/API.md): one entry per clients
// row, the console's largest answer (about 300 bytes a row, over a megabyte
// at 4,000 clients).
//
// The table changes once per agent cycle while the page asks for it far more
// often, so the rows as last read and the few answers last built from them
// are kept between requests. Nothing kept is ever shown stale: every request
// first reads the table's version (its row count and the record versions of
// its rows: every insert, update and delete that commits changes them), and
// an answer is reused only for the same version, the same thresholds and
// access point names, and the same choices of the request. Only "now" is
// made afresh for each answer.
//
// A filtered request (ssid, ap, weak) is rarer: it reads its rows with its
// filter in SQL, so that the database's comparison rules decide, and is not
// kept.
#ifndef QUORVANE_WEB_CLIENT_LIST_H_
#define QUORVANE_WEB_CLIENT_LIST_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "web/src/db.h"
#include "web/src/queries.h"

namespace qweb {

// What a request asks for, checked by the route.
struct ClientListRequest {
  std::string sort = "name";  // a key of client_sort_keys()
  bool descending = false;
  std::optional<std::string> ssid;  // exact SSID
  std::optional<std::string> ap;    // normalized access point MAC
  bool weak_only = false;
  bool filtered() const { return ssid || ap || weak_only; }
};

// Whether `key` is one the list sorts by.
bool client_sort_key_known(const std::string& key);

// One clients row as the list shows it. Texts keep the stored bytes (the
// list sorts them byte by byte); numbers are parsed once.
struct ClientRow {
  int64_t id = 0;
  Cell name, mac, ip, ssid, ap_mac;
  std::optional<int64_t> radio, rssi, snr, rate_half_mbps, dups, retries, fails, uptime, seen;
  nlohmann::json rate_mbps;  // as the list shows it (see rate_mbps in queries.h)
};

// What the overview sums up of the rows, grouped and ordered as SQL would
// (GROUP BY, ORDER BY): texts equal when they differ only by trailing
// spaces, ordered byte by byte with the shorter padded by spaces, NULL
// first; a group shows the spelling of its first row.
//
// The newest reading time of the rows of each access point, by MAC (those
// without either left out).
std::map<std::string, int64_t> newest_reading_by_ap(const std::vector<ClientRow>& rows);
// The rows seen at or after `since`, counted by access point, radio and SSID.
struct ClientCount {
  Cell ap_mac;
  std::optional<int64_t> radio;
  Cell ssid;
  int64_t clients = 0;
};
std::vector<ClientCount> recent_client_counts(const std::vector<ClientRow>& rows, int64_t since);

// The table's version as read in the current transaction: equal versions
// mean the same rows.
struct ClientTableVersion {
  std::string count, version_sum, version_max;
  bool operator==(const ClientTableVersion& other) const {
    return count == other.count && version_sum == other.version_sum && version_max == other.version_max;
  }
};

// Thread-safe: the lock guards the kept rows and answers only, never a read
// of the database, so that one slow read holds up no other request.
class ClientListCache {
 public:
  static constexpr size_t kMostAnswers = 4;

  using Rows = std::shared_ptr<const std::vector<ClientRow>>;

  // The answer's JSON text. Throws DbError / DbUnavailable.
  std::string answer(Db& db, const ClientListRequest& request, int64_t now);

  // Every clients row in the order of id, as the database has them now.
  Rows rows(Db& db);

 private:
  struct Kept {
    std::string sort;
    bool descending = false;
    Thresholds thresholds;
    ApNames names;
    std::string clients_json;  // the "clients" array
  };
  // The whole table's rows for this version: those kept, or read again,
  // and whether they are the version's (see rows_of).
  struct Read {
    Rows rows;
    bool of_version = false;
  };
  Read rows_of(Db& db, const ClientTableVersion& version);

  std::mutex mutex_;
  std::optional<ClientTableVersion> version_;  // of rows_ and answers_
  Rows rows_;
  std::vector<Kept> answers_;  // newest first, at most kMostAnswers
};

}  // namespace qweb

#endif  // QUORVANE_WEB_CLIENT_LIST_H_
