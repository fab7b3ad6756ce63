#include "agent/db/persistence.h"

#include <optional>

#include "agent/db/log.h"
#include "agent/db/sql_text.h"
#include "agent/db/statement.h"
#include "agent/globals.h"

namespace {

constexpr const char kOperation[] = "update_node_db_entry";
constexpr const char kClientWriteCaption[] = "Error writing log to DB (update_node_db_entry).";

// The number of clients rows with this client's key, or nothing when the
// count could not be read.
std::optional<int32_t> count_client_rows(const std::string& apmacaddress, const node_entry& node) {
  Statement statement(kOperation);
  bool executed = statement.execute(
      format("SELECT COUNT(*) FROM clients WHERE apmacaddress='%s' AND clientmacaddress='%s' "
             "AND ssid='%s'",
             sql_quote(apmacaddress).c_str(), sql_quote(node.clientmacaddress).c_str(),
             sql_quote(node.ssid).c_str()),
      "Error getting stuff (update_node_db_entry).");
  if (!executed || !statement.fetch()) return std::nullopt;
  int32_t count = -1;
  statement.get_long(1, &count);
  if (count < 0) return std::nullopt;
  return count;
}

std::string insert_client(const std::string& apmacaddress, const node_entry& node) {
  return format(
      "INSERT INTO clients VALUES ((SELECT MAX(id) FROM clients) + 1,'%s','%s',%d,'%s','%s',%d,"
      "%d,%d,%d,%d,%d,%d,'%s',%d)",
      sql_quote(node.clientname).c_str(), sql_quote(apmacaddress).c_str(), node.apinterface,
      sql_quote(node.clientmacaddress).c_str(), sql_quote(node.clientipaddress).c_str(),
      node.clientuptime, node.rssi, node.snr, node.datarate, node.dups, node.retries, node.fails,
      sql_quote(node.ssid).c_str(), get_time());
}

std::string update_client(const std::string& apmacaddress, const node_entry& node) {
  return format(
      "UPDATE clients SET clientname='%s', clientipaddress='%s', clientuptime=%d, rssi=%d, "
      "snr=%d, datarate='%d', dups=%d, retries=%d, fails=%d, readingtimestamp=%d WHERE "
      "apmacaddress='%s' AND apinterface=%d AND clientmacaddress='%s' AND ssid='%s'",
      sql_quote(node.clientname).c_str(), sql_quote(node.clientipaddress).c_str(),
      node.clientuptime, node.rssi, node.snr, node.datarate, node.dups, node.retries, node.fails,
      get_time(), sql_quote(apmacaddress).c_str(), node.apinterface,
      sql_quote(node.clientmacaddress).c_str(), sql_quote(node.ssid).c_str());
}

void store_client(const std::string& apmacaddress, const node_entry& node) {
  std::optional<int32_t> count = count_client_rows(apmacaddress, node);
  if (!count) return;
  std::string statement;
  if (*count == 0) {
    statement = insert_client(apmacaddress, node);
  } else if (*count == 1) {
    statement = update_client(apmacaddress, node);
  } else {
    log_to_db({"There are 2 or more entries for this client: ", node.clientmacaddress});
    return;
  }
  run_statement(kOperation, statement, kClientWriteCaption);
}

void store_signal(const std::string& apmacaddress, const node_entry& node) {
  run_statement(
      kOperation,
      format("INSERT INTO signals VALUES ('%s','%s',%d,%d,%d)", sql_quote(apmacaddress).c_str(),
             sql_quote(node.clientmacaddress).c_str(), get_time(), node.rssi, node.snr),
      kClientWriteCaption);
}

}  // namespace

void update_ap_entries(const ap_entry* ap) {
  run_statement(
      "update_ap_entries",
      format("UPDATE accesspoints SET apuptime='%s', model='%s', firmwareversion='%s', "
             "timeouts=%d, radio1macaddr='%s', radio2macaddr='%s', radio1channel=%d, "
             "radio2channel=%d, radio1ccktxlevel=%d, radio1ofdmtxlevel=%d, radio2txlevel=%d, "
             "radio1clienttxlevel=%d, radio2clienttxlevel=%d WHERE apmacaddress='%s'",
             sql_quote(ap->apuptime).c_str(), sql_quote(ap->model).c_str(),
             sql_quote(ap->firmwareversion).c_str(), 0, sql_quote(ap->radio1macaddr).c_str(),
             sql_quote(ap->radio2macaddr).c_str(), ap->radio1channel, ap->radio2channel,
             ap->radio1ccktxlevel, ap->radio1ofdmtxlevel, ap->radio2txlevel,
             ap->radio1clienttxlevel, ap->radio2clienttxlevel, sql_quote(ap->apmacaddress).c_str()),
      "Error updating APs (update_ap_entries).");
}

void update_node_db_entry(const std::string& apmacaddress, int32_t count) {
  const node_entry* node = node_list;
  for (int32_t i = 0; i < count && node != nullptr; ++i, node = node->next) {
    store_client(apmacaddress, *node);
    store_signal(apmacaddress, *node);
  }
}
