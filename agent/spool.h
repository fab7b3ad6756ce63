// Readings that survive a database outage.
//
// With spooling on, a worker records its cycle's writes of polled data (the
// access points' state, their clients and readings, the log rows of failed
// exchanges, the timeouts counters) instead of writing them as it goes, each
// with the time it was taken at. When the database answers, the recorded
// cycle is written in one transaction together with its mark in
// spooledcycles; when it does not (or the connection is lost before the
// commit), the cycle goes into the spool: one file per cycle under
// <state directory>/spool, written atomically, mode 0600.
//
// The spool is written back in cycle order, before the new cycle's rows,
// each cycle with its original timestamps. The mark makes that exactly once:
// a cycle whose mark is present was written, whatever happened to its file
// afterwards (a worker killed between the commit and the removal of the
// file), and a second writer's mark collides with the first's, which undoes
// its transaction.
//
// The spool is bounded: past the bound the oldest cycle is dropped, and the
// drops are counted in the outage file for the gap record.
#ifndef QUORVANE_AGENT_SPOOL_H_
#define QUORVANE_AGENT_SPOOL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records.h"

class RecordedCycle {
 public:
  RecordedCycle() = default;
  // key: unique among cycles and sorting in cycle order (see cycle_key).
  RecordedCycle(std::string key, int32_t started);

  // The writes, each stamped with get_time() when it is recorded.
  void log(std::string_view text);
  void ap_state(const ap_entry& ap);
  // The first count clients of node_list from its cursor, as
  // update_node_db_entry would visit them, with the time of their reading.
  void clients(const std::string& apmacaddress, int32_t count, int32_t timestamp);
  void ap_timeout(const std::string& apipaddress);

  const std::string& key() const { return key_; }
  int32_t started() const { return started_; }
  // The time of its last write (its start while it has none): the "now"
  // its alert rules are evaluated at when it is written back.
  int32_t ended() const { return ended_ > started_ ? ended_ : started_; }
  // The signals rows the cycle holds: one per client recorded.
  int32_t readings() const { return readings_; }
  bool empty() const { return writes_ == 0; }

  // The cycle as the bytes of its spool file, and back. decode refuses a
  // damaged or cut file as a whole.
  std::string encode() const;
  static bool decode(const std::string& bytes, RecordedCycle* cycle);

  // Makes every recorded write through the agent's writers, in order, each
  // under the time it was recorded at (ReplayClock). Recording must be off.
  void write() const;

 private:
  std::string key_;
  int32_t started_ = 0;
  int32_t ended_ = 0;
  int32_t writes_ = 0;
  int32_t readings_ = 0;
  std::string bytes_;  // the writes, in the ByteWriter layout
};

// A key for a cycle started at `started` in this process: the time first,
// zero-padded, so that keys sort in cycle order.
std::string cycle_key(int32_t started);

// While set, update_ap_entries, update_node_db_entry, write_log_db_entry and
// odbc_set_ap_timeout record into the cycle instead of writing. Null ends it.
void record_cycle_writes(RecordedCycle* cycle);
RecordedCycle* cycle_recording();

// What the current outage cost so far, kept in <state directory>/outage
// from the first cycle that could not reach the database until the gap is
// recorded (once the spool is written back, which may take more than one
// cycle).
struct outage_record {
  int32_t since = 0;         // the first cycle without the database
  int32_t kept = 0;          // cycles spooled since
  int32_t dropped = 0;       // of those, dropped from a full spool
  int32_t dropped_from = 0;  // the first and last dropped cycle's start
  int32_t dropped_to = 0;
  int32_t back = 0;          // when the database answered again; 0 while it is away
};
bool load_outage(const std::string& state_directory, outage_record* outage);
bool save_outage(const std::string& state_directory, const outage_record& outage);
void end_outage(const std::string& state_directory);

// The spool's files.
class Spool {
 public:
  explicit Spool(const std::string& state_directory);
  // Adds the cycle; then, past `limit` cycles, drops the oldest ones and
  // counts them in *outage. False when the cycle could not be written
  // (said on standard error).
  bool add(const RecordedCycle& cycle, long limit, outage_record* outage);
  // The keys of the spooled cycles, oldest first.
  std::vector<std::string> keys() const;
  // The start of the oldest spooled cycle, or INT32_MAX when none is
  // spooled; false when the spool's directory cannot be read, and nothing
  // is known.
  bool oldest_start(int32_t* started) const;
  bool load(const std::string& key, RecordedCycle* cycle) const;
  void remove(const std::string& key) const;
  // Moves a file that cannot be read out of the way (".damaged"), so that
  // it stops the replay no longer and stays for a person to look at.
  void set_aside(const std::string& key) const;
  // Removes the half-written files of workers that died while they wrote
  // a cycle (the cycle itself was never in the spool). Only the worker
  // holding the cycle lock may call it: no other can be writing.
  void remove_unfinished() const;

 private:
  std::string path(const std::string& key) const;
  // The keys, oldest first; false when the directory cannot be read.
  bool list(std::vector<std::string>* found) const;
  std::string directory_;
};

#endif  // QUORVANE_AGENT_SPOOL_H_
