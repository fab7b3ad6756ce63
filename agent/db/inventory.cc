/*
 * Reads the operator's configuration row into agent_config and the access point inventory into
 * ap_list, and writes the status row, an access point's message size and its timeout count back.
 * Each operation allocates its own Statement against the current connection and prints a caption
 * when a step fails. Before building its SELECT, the inventory load probes the system table for
 * two optional columns, so a database lacking them still yields the same sixteen result columns.
 * While a cycle is being recorded, a timeout goes to that cycle instead of the database.
 */
#include "agent/db/inventory.h"

#include <cstring>
#include <string>

#include "agent/db/sql_text.h"
#include "agent/db/statement.h"
#include "agent/memory.h"
#include "agent/phase_trace.h"
#include "agent/records.h"
#include "agent/spool.h"
#include "core/values.h"

agent_configuration agent_config = {};

namespace {

// Texts of the inventory arrive through buffers of these sizes; a longer
// value is cut to one byte less.
constexpr size_t kAddressBuffer = 16;
constexpr size_t kCredentialBuffer = 100;

}  // namespace

void odbc_get_config() {
  PhaseTimer timer("config");
  // The texts are cleared before querying, so a failed or empty read leaves them empty while the
  // thresholds keep their previous values.
  std::memset(agent_config.name, 0, sizeof agent_config.name);
  std::memset(agent_config.description, 0, sizeof agent_config.description);
  Statement statement("odbc_get_config");
  // Without a handle there is nothing to free, so the destructor's free is skipped.
  if (!statement.allocated()) return statement.skip_release();
  if (!statement.execute("SELECT * FROM configuration",
                         "Error querying for configuration (odbc_get_config).")) {
    return;
  }
  if (!statement.fetch()) return;
  // The buffer size includes the terminator: at most 254 characters arrive, so the memcpy of size
  // plus one always fits the 255-byte field.
  std::string name = statement.get_text(1, sizeof agent_config.name);
  std::string description = statement.get_text(2, sizeof agent_config.description);
  std::memcpy(agent_config.name, name.c_str(), name.size() + 1);
  std::memcpy(agent_config.description, description.c_str(), description.size() + 1);
  // Columns 3 to 7 map in this order, from rssithreshold at 3 to consecutivecount at 7; get_long
  // starts from the current value, so a NULL column keeps the previous threshold.
  int16_t* thresholds[] = {&agent_config.rssithreshold, &agent_config.snrthreshold,
                           &agent_config.windowlength, &agent_config.windowcount,
                           &agent_config.consecutivecount};
  SQLUSMALLINT column = 3;
  for (int16_t* threshold : thresholds) {
    int32_t value = *threshold;
    statement.get_long(column++, &value);
    *threshold = low_16_bits(value);
  }
}

namespace {

// Whether the table has the column. The maximum message size and the
// monitor-only access points belong to the web console's tables: a database
// made without them has neither, and every access point then keeps to the
// default message size and has its levels set.
bool has_column(const char* table, const char* column) {
  // Uses the inventory's operation name and caption, so its failures read as the inventory step's.
  Statement statement("odbc_get_APs");
  if (!statement.allocated()) {
    statement.skip_release();
    return false;
  }
  // The table and column are interpolated unquoted; callers pass only fixed upper-case literals,
  // which is how Firebird stores unquoted identifiers.
  if (!statement.execute(format("SELECT COUNT(*) FROM rdb$relation_fields WHERE "
                                "rdb$relation_name = '%s' AND rdb$field_name = '%s'",
                                table, column),
                         "Error querying for Access Points (odbc_get_APs).") ||
      !statement.fetch()) {
    return false;
  }
  int32_t count = 0;
  statement.get_long(1, &count);
  return count > 0;
}

// Loads the inventory rows into ap_list, all of them (up to the limit) or
// the one keyed by `only_mac`.
void load_inventory(const std::string* only_mac) {
  // The inventory's own statement first: without a connection its failed
  // allocation is the step's one caption.
  Statement statement("odbc_get_APs");
  if (!statement.allocated()) return statement.skip_release();
  // Both probes run while the inventory statement is already allocated, each on a statement of its
  // own.
  const bool message_size = has_column("ACCESSPOINTS", "MAXMESSAGESIZE");
  const bool monitor_only = has_column("MONITORONLY", "APMACADDRESS");
  // The optional parts fall back to the constant 0, so positions 15 and 16 always exist and the
  // fetch loop reads the same sixteen columns either way.
  std::string sql =
      std::string("SELECT apipaddress, snmpversion, snmpcommunity, snmpv3username, "
                  "snmpv3securitylevel, snmpv3authprot, snmpv3authpassphrase, snmpv3privprot, "
                  "snmpv3privpassphrase, setradio1ccktxlevel, setradio1ofdmtxlevel, "
                  "setradio2txlevel, setradio1clienttxlevel, setradio2clienttxlevel") +
      (message_size ? ", accesspoints.maxmessagesize" : ", 0") +
      (monitor_only ? ", (SELECT COUNT(*) FROM monitoronly "
                      "WHERE monitoronly.apmacaddress=accesspoints.apmacaddress)"
                    : ", 0") +
      " FROM accesspoints, txlevels WHERE "
      "accesspoints.apmacaddress=txlevels.apmacaddress";
  if (only_mac != nullptr) {
    // sql_quote doubles any single quote in the MAC before it enters the text.
    sql += format(" AND accesspoints.apmacaddress='%s'", sql_quote(*only_mac).c_str());
  }
  if (!statement.execute(sql, "Error querying for Access Points (odbc_get_APs).")) return;
  while (statement.fetch()) {
    or_exit_out_of_memory(kOutOfMemory, [&] {
      // The new entry goes to the head of ap_list, so ap_list.get() is the one just made.
      new_ap_entry();
      ap_entry* ap = ap_list.get();
      ap->apipaddress = statement.get_text(1, kAddressBuffer);
      statement.get_short(2, &ap->snmpversion);
      ap->snmpcommunity = statement.get_text(3, kCredentialBuffer);
      ap->snmpv3username = statement.get_text(4, kCredentialBuffer);
      statement.get_short(5, &ap->snmpv3securitylevel);
      statement.get_short(6, &ap->snmpv3authprot);
      ap->snmpv3authpassphrase = statement.get_text(7, kCredentialBuffer);
      statement.get_short(8, &ap->snmpv3privprot);
      ap->snmpv3privpassphrase = statement.get_text(9, kCredentialBuffer);
      statement.get_short(10, &ap->radio1ccktxlevel);
      statement.get_short(11, &ap->radio1ofdmtxlevel);
      statement.get_short(12, &ap->radio2txlevel);
      statement.get_short(13, &ap->radio1clienttxlevel);
      statement.get_short(14, &ap->radio2clienttxlevel);
      // NULL leaves 0: none set.
      statement.get_long(15, &ap->maxmessagesize);
      int32_t monitored_only = 0;
      statement.get_long(16, &monitored_only);
      ap->monitoronly = monitored_only != 0;
    });
    // Checked after adding, so with kMaxAccessPoints at 2 the third row is never fetched.
    if (count_aps() >= kMaxAccessPoints) break;
  }
}

}  // namespace

void odbc_get_APs() {
  PhaseTimer timer("inventory");
  load_inventory(nullptr);
}

// Runs without a PhaseTimer, unlike the full load.
void odbc_get_AP(const std::string& apmacaddress) { load_inventory(&apmacaddress); }

void odbc_set_status() {
  PhaseTimer timer("status");
  // No WHERE clause: every status row gets, for example, agentversion=28, apcount=2, the capacity
  // rather than the number of access points loaded.
  run_statement(
      "odbc_set_status",
      format("UPDATE status set agentversion=%d, apcount=%d", kAgentVersion, kMaxAccessPoints),
      "Error writing status to DB (odbc_set_status).");
}

void odbc_set_ap_message_size(const ap_entry& ap) {
  const char* caption = "Error updating AP's message size (odbc_set_ap_message_size).";
  Statement statement("odbc_set_ap_message_size");
  // Bound parameters here, so the MAC needs no quoting.
  statement.prepare("UPDATE accesspoints SET maxmessagesize=? WHERE apmacaddress=?", caption);
  statement.set_long(1, ap.maxmessagesize);
  statement.set_text(2, ap.apmacaddress);
  statement.run(caption);
}

void odbc_set_ap_timeout(const char* apipaddress) {
  // While a cycle is being recorded, the timeout is kept with that cycle and no statement runs.
  if (RecordedCycle* cycle = cycle_recording()) return cycle->ap_timeout(apipaddress);
  // Matched by IP address rather than MAC; the address is quoted into the text.
  run_statement("odbc_set_ap_timeout",
                format("UPDATE accesspoints SET timeouts=timeouts + 1 WHERE apipaddress='%s'",
                       sql_quote(apipaddress).c_str()),
                "Error updating AP's timeout (odbc_set_ap_timeout).");
}
