#include "agent/db/persistence.h"

#include <optional>
#include <string>
#include <utility>

#include "agent/db/diagnostics.h"
#include "agent/db/log.h"
#include "agent/db/statement.h"
#include "agent/db/transaction.h"
#include "agent/globals.h"
#include "agent/phase_trace.h"
#include "agent/spool.h"

namespace {

constexpr const char kOperation[] = "update_node_db_entry";
constexpr const char kCountCaption[] = "Error getting stuff (update_node_db_entry).";
constexpr const char kClientWriteCaption[] = "Error writing log to DB (update_node_db_entry).";

// One statement per client for its clients row, deciding as the stored rows
// stand: a client without a row (same access point, MAC and SSID) gets one
// whose id is one more than the largest; a client with exactly one row on
// the same interface has it updated; anything else changes nothing (a row
// on another interface, or two or more rows, which update_node_db_entry then
// tells apart). The values are markers 1 to 4 (the key), then those of the
// update, then the 15 of the insert, in the order of kInsertColumns.
std::string merge_client(const char* update_set) {
  return std::string(
             "MERGE INTO clients c USING rdb$database ON c.apmacaddress=? AND "
             "c.clientmacaddress=? AND c.ssid=? WHEN MATCHED AND c.apinterface=? AND NOT EXISTS "
             "(SELECT 1 FROM clients o WHERE o.apmacaddress=c.apmacaddress AND "
             "o.clientmacaddress=c.clientmacaddress AND o.ssid=c.ssid AND o.id<>c.id) THEN "
             "UPDATE SET ") +
         update_set +
         " WHEN NOT MATCHED THEN INSERT (id, clientname, apmacaddress, apinterface, "
         "clientmacaddress, clientipaddress, clientuptime, rssi, snr, datarate, dups, retries, "
         "fails, ssid, readingtimestamp, reporteddatarate) VALUES ((SELECT MAX(id) FROM clients) "
         "+ 1,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
}
constexpr const char kUpdateSet[] =
    "clientname=?, clientipaddress=?, clientuptime=?, rssi=?, snr=?, datarate=?, dups=?, "
    "retries=?, fails=?, readingtimestamp=?, reporteddatarate=?";
// A client whose details were not read this cycle keeps its stored name and
// address: writing the empty ones would wipe what is known of it.
constexpr const char kUpdateSetKeepingDetails[] =
    "clientuptime=?, rssi=?, snr=?, datarate=?, dups=?, retries=?, fails=?, readingtimestamp=?, "
    "reporteddatarate=?";
// Asked only after a client's write changed nothing, to tell a client with
// two or more rows from one that moved to another interface.
constexpr const char kCountClient[] =
    "SELECT COUNT(*) FROM clients WHERE apmacaddress=? AND clientmacaddress=? AND ssid=?";
constexpr const char kInsertSignal[] = "INSERT INTO signals VALUES (?,?,?,?,?)";

// A statement prepared when it is first needed, so that one that no client
// needs reports nothing.
class Prepared {
 public:
  Prepared(std::string sql, const char* caption) : sql_(std::move(sql)), caption_(caption) {}
  Statement& get() {
    if (!prepared_) statement_.prepare(sql_.c_str(), caption_);
    prepared_ = true;
    return statement_;
  }
  const char* caption() const { return caption_; }

 private:
  const std::string sql_;
  const char* caption_;
  bool prepared_ = false;
  Statement statement_{kOperation};
};

// The statements of one access point's client writes, each prepared once
// and run for every client: a known client costs two statements, its
// clients row and its reading.
class ClientWriter {
 public:
  ClientWriter(const std::string& apmacaddress, int32_t timestamp)
      : apmacaddress_(apmacaddress), timestamp_(timestamp) {}

  // The client's clients row: inserted when new, updated when known, logged
  // when it has two or more rows.
  void store_client(const node_entry& node) {
    SQLLEN changed = 0;
    if (!write_client(node, &changed) || changed != 0) return;
    // Nothing changed: the client has a row on another interface, whose
    // update matches nothing (reported as such), or two or more rows.
    std::optional<int32_t> count = count_rows(node);
    if (!count) return;
    if (*count >= 2) {
      log_to_db({"There are 2 or more entries for this client: ", node.clientmacaddress});
    } else {
      print_odbc_diagnostics(kClientWriteCaption, SQL_NULL_HSTMT, SQL_HANDLE_STMT);
    }
  }

  // One signals row, whatever happened to the client's clients row.
  void store_signal(const node_entry& node) {
    Statement& signal = signal_.get();
    signal.set_text(1, apmacaddress_);
    signal.set_text(2, node.clientmacaddress);
    signal.set_long(3, timestamp_);
    signal.set_long(4, node.rssi);
    signal.set_long(5, node.snr);
    signal.run(signal_.caption());
  }

 private:
  bool write_client(const node_entry& node, SQLLEN* changed) {
    Prepared& prepared = node.details_read ? merge_ : merge_keeping_details_;
    Statement& statement = prepared.get();
    statement.set_text(1, apmacaddress_);
    statement.set_text(2, node.clientmacaddress);
    statement.set_text(3, node.ssid);
    statement.set_long(4, node.apinterface);
    SQLUSMALLINT marker = 5;
    if (node.details_read) {
      statement.set_text(marker++, node.clientname);
      statement.set_text(marker++, node.clientipaddress);
    }
    for (int32_t value : {node.clientuptime, node.rssi, node.snr, node.datarate, node.dups,
                          node.retries, node.fails, timestamp_}) {
      statement.set_long(marker++, value);
    }
    statement.set_long(marker++, node.reporteddatarate);
    // The insert's values, in the order of its columns after id.
    statement.set_text(marker++, node.clientname);
    statement.set_text(marker++, apmacaddress_);
    statement.set_long(marker++, node.apinterface);
    statement.set_text(marker++, node.clientmacaddress);
    statement.set_text(marker++, node.clientipaddress);
    for (int32_t value : {node.clientuptime, node.rssi, node.snr, node.datarate, node.dups,
                          node.retries, node.fails}) {
      statement.set_long(marker++, value);
    }
    statement.set_text(marker++, node.ssid);
    statement.set_long(marker++, timestamp_);
    statement.set_long(marker, node.reporteddatarate);
    return statement.run_changing(prepared.caption(), changed);
  }

  std::optional<int32_t> count_rows(const node_entry& node) {
    Statement& query = count_.get();
    query.set_text(1, apmacaddress_);
    query.set_text(2, node.clientmacaddress);
    query.set_text(3, node.ssid);
    std::optional<int32_t> found;
    if (query.run(count_.caption()) && query.fetch()) {
      int32_t count = -1;
      query.get_long(1, &count);
      if (count >= 0) found = count;
    }
    query.close_cursor();
    return found;
  }

  const std::string& apmacaddress_;
  const int32_t timestamp_;
  Prepared merge_{merge_client(kUpdateSet), kClientWriteCaption};
  Prepared merge_keeping_details_{merge_client(kUpdateSetKeepingDetails), kClientWriteCaption};
  Prepared count_{kCountClient, kCountCaption};
  Prepared signal_{kInsertSignal, kClientWriteCaption};
};

}  // namespace

void update_ap_entries(const ap_entry* ap) {
  if (RecordedCycle* cycle = cycle_recording()) return cycle->ap_state(*ap);
  PhaseTimer timer("ap-state", ap->apipaddress);
  const char* caption = "Error updating APs (update_ap_entries).";
  Statement statement("update_ap_entries");
  statement.prepare(
      "UPDATE accesspoints SET apuptime=?, model=?, firmwareversion=?, timeouts=?, "
      "radio1macaddr=?, radio2macaddr=?, radio1channel=?, radio2channel=?, radio1ccktxlevel=?, "
      "radio1ofdmtxlevel=?, radio2txlevel=?, radio1clienttxlevel=?, radio2clienttxlevel=? WHERE "
      "apmacaddress=?",
      caption);
  statement.set_text(1, ap->apuptime);
  statement.set_text(2, ap->model);
  statement.set_text(3, ap->firmwareversion);
  statement.set_long(4, 0);
  statement.set_text(5, ap->radio1macaddr);
  statement.set_text(6, ap->radio2macaddr);
  SQLUSMALLINT marker = 7;
  for (int16_t value : {ap->radio1channel, ap->radio2channel, ap->radio1ccktxlevel,
                        ap->radio1ofdmtxlevel, ap->radio2txlevel, ap->radio1clienttxlevel,
                        ap->radio2clienttxlevel}) {
    statement.set_long(marker++, value);
  }
  statement.set_text(14, ap->apmacaddress);
  statement.run(caption);
}

void update_node_db_entry(const std::string& apmacaddress, int32_t count, int32_t timestamp) {
  if (RecordedCycle* cycle = cycle_recording()) {
    return cycle->clients(apmacaddress, count, timestamp);
  }
  // One commit for all of the access point's clients instead of one per
  // statement.
  PhaseTimer timer("client-writes", apmacaddress);
  Transaction transaction(kOperation);
  {
    ClientWriter writer(apmacaddress, timestamp);
    const node_entry* node = node_list;
    for (int32_t i = 0; i < count && node != nullptr; ++i, node = node->next) {
      writer.store_client(*node);
      writer.store_signal(*node);
    }
  }
  PhaseTimer commit("commit", apmacaddress);
  transaction.commit();
}
