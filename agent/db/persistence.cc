#include "agent/db/persistence.h"

#include <optional>

#include "agent/db/log.h"
#include "agent/db/statement.h"
#include "agent/db/transaction.h"
#include "agent/globals.h"

namespace {

constexpr const char kOperation[] = "update_node_db_entry";
constexpr const char kCountCaption[] = "Error getting stuff (update_node_db_entry).";
constexpr const char kClientWriteCaption[] = "Error writing log to DB (update_node_db_entry).";

// The statement templates, their values as markers in the order the values
// always stood.
constexpr const char kCountClient[] =
    "SELECT COUNT(*) FROM clients WHERE apmacaddress=? AND clientmacaddress=? AND ssid=?";
constexpr const char kInsertClient[] =
    "INSERT INTO clients VALUES ((SELECT MAX(id) FROM clients) + 1,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char kUpdateClient[] =
    "UPDATE clients SET clientname=?, clientipaddress=?, clientuptime=?, rssi=?, snr=?, "
    "datarate=?, dups=?, retries=?, fails=?, readingtimestamp=? WHERE apmacaddress=? AND "
    "apinterface=? AND clientmacaddress=? AND ssid=?";
// A client whose details were not read this cycle keeps its stored name and
// address: writing the empty ones would wipe what is known of it.
constexpr const char kUpdateClientKeepingDetails[] =
    "UPDATE clients SET clientuptime=?, rssi=?, snr=?, datarate=?, dups=?, retries=?, fails=?, "
    "readingtimestamp=? WHERE apmacaddress=? AND apinterface=? AND clientmacaddress=? AND ssid=?";
constexpr const char kInsertSignal[] = "INSERT INTO signals VALUES (?,?,?,?,?)";

// A statement prepared when it is first needed, so that one that no client
// needs reports nothing.
class Prepared {
 public:
  Prepared(const char* sql, const char* caption) : sql_(sql), caption_(caption) {}
  Statement& get() {
    if (!prepared_) statement_.prepare(sql_, caption_);
    prepared_ = true;
    return statement_;
  }
  bool run() { return get().run(caption_); }

 private:
  const char* sql_;
  const char* caption_;
  bool prepared_ = false;
  Statement statement_{kOperation};
};

// The statements of one access point's client writes, each prepared once
// and run for every client.
class ClientWriter {
 public:
  explicit ClientWriter(const std::string& apmacaddress) : apmacaddress_(apmacaddress) {}

  // The client's clients row: inserted when new, updated when known, logged
  // when it has two or more rows, left alone when its count cannot be read
  // (guessing could duplicate or overwrite a row).
  void store_client(const node_entry& node) {
    std::optional<int32_t> count = count_rows(node);
    if (!count) return;
    if (*count == 0) {
      insert(node);
    } else if (*count == 1) {
      update(node);
    } else {
      log_to_db({"There are 2 or more entries for this client: ", node.clientmacaddress});
    }
  }

  // One signals row, whatever happened to the client's clients row.
  void store_signal(const node_entry& node) {
    Statement& signal = signal_.get();
    signal.set_text(1, apmacaddress_);
    signal.set_text(2, node.clientmacaddress);
    signal.set_long(3, get_time());
    signal.set_long(4, node.rssi);
    signal.set_long(5, node.snr);
    signal_.run();
  }

 private:
  std::optional<int32_t> count_rows(const node_entry& node) {
    Statement& query = count_.get();
    query.set_text(1, apmacaddress_);
    query.set_text(2, node.clientmacaddress);
    query.set_text(3, node.ssid);
    std::optional<int32_t> found;
    if (count_.run() && query.fetch()) {
      int32_t count = -1;
      query.get_long(1, &count);
      if (count >= 0) found = count;
    }
    query.close_cursor();
    return found;
  }

  void insert(const node_entry& node) {
    int32_t values[] = {node.clientuptime, node.rssi,    node.snr,  node.datarate,
                        node.dups,         node.retries, node.fails};
    Statement& insert = insert_.get();
    insert.set_text(1, node.clientname);
    insert.set_text(2, apmacaddress_);
    insert.set_long(3, node.apinterface);
    insert.set_text(4, node.clientmacaddress);
    insert.set_text(5, node.clientipaddress);
    SQLUSMALLINT marker = 6;
    for (int32_t value : values) insert.set_long(marker++, value);
    insert.set_text(13, node.ssid);
    insert.set_long(14, get_time());
    insert_.run();
  }

  void update(const node_entry& node) {
    Prepared& prepared = node.details_read ? update_ : update_keeping_details_;
    Statement& statement = prepared.get();
    SQLUSMALLINT marker = 1;
    if (node.details_read) {
      statement.set_text(marker++, node.clientname);
      statement.set_text(marker++, node.clientipaddress);
    }
    for (int32_t value : {node.clientuptime, node.rssi, node.snr, node.datarate, node.dups,
                          node.retries, node.fails, get_time()}) {
      statement.set_long(marker++, value);
    }
    statement.set_text(marker++, apmacaddress_);
    statement.set_long(marker++, node.apinterface);
    statement.set_text(marker++, node.clientmacaddress);
    statement.set_text(marker, node.ssid);
    prepared.run();
  }

  const std::string& apmacaddress_;
  Prepared count_{kCountClient, kCountCaption};
  Prepared insert_{kInsertClient, kClientWriteCaption};
  Prepared update_{kUpdateClient, kClientWriteCaption};
  Prepared update_keeping_details_{kUpdateClientKeepingDetails, kClientWriteCaption};
  Prepared signal_{kInsertSignal, kClientWriteCaption};
};

}  // namespace

void update_ap_entries(const ap_entry* ap) {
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

void update_node_db_entry(const std::string& apmacaddress, int32_t count) {
  // One commit for all of the access point's clients instead of one per
  // statement.
  Transaction transaction(kOperation);
  ClientWriter writer(apmacaddress);
  const node_entry* node = node_list;
  for (int32_t i = 0; i < count && node != nullptr; ++i, node = node->next) {
    writer.store_client(*node);
    writer.store_signal(*node);
  }
}
