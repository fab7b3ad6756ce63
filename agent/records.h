// In-memory records of the access points and of the clients of the access
// point being polled, and the process-wide lists that hold them.
//
// Every worker and every set-mode run starts with empty lists; they are
// filled and emptied at fixed points of a cycle (see cycle.h). Single-threaded.
#ifndef QUORVANE_AGENT_RECORDS_H_
#define QUORVANE_AGENT_RECORDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/snmp_session.h"

// One access point: its inventory row (address and SNMP credentials, the
// base part, at most 15 characters of address; desired transmit-power
// levels) and the state polled from it. Field names are the database
// columns they are read from or written to.
struct ap_entry : ap_credentials {
  std::string apmacaddress;   // MAC text of interface 3; key of its database row
  std::string radio1macaddr;  // MAC text
  std::string radio2macaddr;  // MAC text
  std::string apuptime;  // whole seconds, decimal
  int16_t radio1channel = 0;
  int16_t radio2channel = 0;
  // The five levels hold the desired levels after loading, a fallback after a
  // refused SET, and the polled levels after a status query.
  int16_t radio1ccktxlevel = 0;
  int16_t radio1ofdmtxlevel = 0;
  int16_t radio2txlevel = 0;
  std::string model;
  std::string firmwareversion;
  int16_t radio1clienttxlevel = 0;
  int16_t radio2clienttxlevel = 0;
  // The largest answer, in bytes of UDP payload, that requests to the access
  // point may call for; 0 when none is set (then a default applies). Lowered
  // during a turn when the access point refuses an answer as too big, and
  // then marked, so that the lowered value is stored for the next cycles.
  int32_t maxmessagesize = 0;
  bool maxmessagesize_lowered = false;
  // Polled, but its radios are left as they are: no levels are set on it.
  bool monitoronly = false;
  std::unique_ptr<ap_entry> next;  // next record of ap_list
};

// One client station of the access point being polled.
struct node_entry {
  std::string clientname;
  int32_t apinterface = 0;
  std::string clientmacaddress;  // MAC text
  std::string ssid;
  std::string clientipaddress;  // dotted IPv4, at most 15 characters
  int32_t clientuptime = 0;
  int32_t rssi = 0;
  int32_t snr = 0;
  int32_t datarate = 0;  // half the reported rate, truncated: Mb/s for the seed's column
  // The rate as the access point reported it, in units of 500 kb/s, so that
  // 5.5 Mb/s is not shown as 5. Unknown for a client spooled by an agent that
  // did not keep it.
  std::optional<int32_t> reporteddatarate;
  int32_t dups = 0;
  int32_t retries = 0;
  int32_t fails = 0;
  std::string oid_suffix;  // the row index as ".a.b.c...", each sub-identifier unsigned
  // Whether clientname and clientipaddress were read this cycle. A client
  // whose details were not read keeps the name and address stored for it.
  bool details_read = false;
  node_entry* next = nullptr;  // next record of the ring; owned by the ring
};

// Head of the access point list. New records go to the head, so the list
// holds them in the reverse of their creation order.
extern std::unique_ptr<ap_entry> ap_list;

// Cursor of the client ring, or null when the ring is empty. Appending puts
// the new record right after the cursor and moves the cursor onto it, so
// after a series of appends the cursor is the last record appended and its
// next is the first.
extern node_entry* node_list;

// Records appended since the ring was last emptied. free_node_list leaves it
// alone; the collection cycle resets it after releasing the ring.
extern int32_t node_count;

// Creates a record at the head of ap_list; fill it through ap_list.
void new_ap_entry();
// Number of records in ap_list.
int count_aps();
// Empties every text of the record (inventory and polled alike); numbers and
// the link stay. Does nothing for null.
void clear_ap_entry(ap_entry* ap);
// Releases every record of ap_list.
void free_ap_list();

// Appends a record after the cursor and makes it the cursor; adds one to
// node_count. Fill it through node_list.
void new_node_entry();
// Releases every record of the ring; node_list becomes null, node_count stays.
void free_node_list();

// Moves the cursor one record forward; does nothing on an empty ring.
void advance_node_cursor();

#endif  // QUORVANE_AGENT_RECORDS_H_
