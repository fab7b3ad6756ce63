/*
 * Serializes a polling cycle's database writes into a byte log, keeps each cycle as a file in the
 * spool directory, and replays it later through the agent's writers. RecordedCycle appends each
 * write as kind, time and payload to bytes_ and counts writes and readings. encode wraps this in a
 * header, and decode accepts a file only when the header and every write parse. write decodes the
 * writes again and calls the writer for each kind under a ReplayClock. Spool names files by key
 * plus suffix, lists them in key order, drops the oldest past a limit, and sets unreadable files
 * aside.
 */
#include "agent/spool.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "agent/byte_codec.h"
#include "agent/record_codec.h"
#include "agent/db/inventory.h"
#include "agent/db/log.h"
#include "agent/db/persistence.h"
#include "agent/globals.h"
#include "agent/state_dir.h"

namespace {

// Changes whenever the layout changes: a file of another layout is refused
// as damaged rather than misread.
constexpr int32_t kFormat = 0x51530001;
// list keeps only names ending in this suffix, and remove_unfinished matches it followed by
// ".new".
constexpr const char kSuffix[] = ".cycle";

// kClients is the clients of an agent that did not keep the reported data
// rate; such a file still reads, and its clients' reported rates are unknown.
enum class write_kind : int32_t { kLog = 1, kApState, kClients, kApTimeout, kClientsWithRates };

// Not owned: whoever calls record_cycle_writes must keep the cycle alive until recording is set
// back to null.
RecordedCycle* recording = nullptr;

// One recorded write, decoded.
struct decoded_write {
  write_kind kind = write_kind::kLog;
  // Seconds when the write was recorded; for clients, the readings' timestamp instead.
  int32_t at = 0;
  std::string text;  // log text, access point address, or the clients' access point MAC
  ap_entry ap;       // kApState
  std::vector<node_entry> nodes;  // kClients, in visiting order
};

// count comes from the file header and sizes the vector up front. An unknown kind number, a
// negative client count, a short payload or leftover bytes makes the whole decode fail.
bool decode_writes(const std::string& bytes, int32_t count, std::vector<decoded_write>* writes) {
  ByteReader in(bytes);
  writes->clear();
  writes->resize(static_cast<size_t>(count));
  for (decoded_write& w : *writes) {
    int32_t kind = 0;
    if (!in.number(&kind) || !in.number(&w.at)) return false;
    w.kind = static_cast<write_kind>(kind);
    switch (w.kind) {
      case write_kind::kLog:
      case write_kind::kApTimeout:
        if (!in.text(&w.text)) return false;
        break;
      case write_kind::kApState:
        if (!decode_polled_state(&in, &w.ap)) return false;
        break;
      case write_kind::kClients:
      case write_kind::kClientsWithRates: {
        int32_t nodes = 0;
        if (!in.text(&w.text) || !in.number(&nodes) || nodes < 0) return false;
        for (int32_t i = 0; i < nodes; ++i) {
          node_entry node;
          // kClients entries were written without the reported rate, so they are read in the older
          // node layout.
          NodeLayout layout = w.kind == write_kind::kClientsWithRates
                                  ? NodeLayout::kCurrent
                                  : NodeLayout::kWithoutReportedRate;
          if (!decode_node(&in, &node, layout)) return false;
          w.nodes.push_back(std::move(node));
        }
        break;
      }
      default: return false;
    }
  }
  // Bytes left after count writes mean the header and the body disagree, and the file is refused.
  return in.done();
}

std::string outage_path(const std::string& state_directory) { return state_directory + "/outage"; }

}  // namespace

RecordedCycle::RecordedCycle(std::string key, int32_t started)
    : key_(std::move(key)), started_(started) {}

// Each recorder appends one self-contained entry (kind, time, payload), bumps writes_ and moves
// ended_ forward.
void RecordedCycle::log(std::string_view text) {
  ByteWriter out;
  out.number(static_cast<int32_t>(write_kind::kLog));
  out.number(get_time());
  out.text(std::string(text));
  bytes_ += out.bytes();
  ++writes_;
  ended_ = get_time();
}

void RecordedCycle::ap_state(const ap_entry& ap) {
  ByteWriter out;
  out.number(static_cast<int32_t>(write_kind::kApState));
  out.number(get_time());
  encode_polled_state(&out, ap);
  bytes_ += out.bytes();
  ++writes_;
  ended_ = get_time();
}

// Nodes go into their own writer first because the count stored before them is the number actually
// visited. Asking for 10 when node_list holds 7 records 7.
void RecordedCycle::clients(const std::string& apmacaddress, int32_t count, int32_t timestamp) {
  ByteWriter nodes;
  int32_t visited = 0;
  const node_entry* node = node_list;
  for (; visited < count && node != nullptr; ++visited, node = node->next)
    encode_node(&nodes, *node);
  ByteWriter out;
  out.number(static_cast<int32_t>(write_kind::kClientsWithRates));
  out.number(timestamp);
  out.text(apmacaddress);
  out.number(visited);
  bytes_ += out.bytes() + nodes.bytes();
  ++writes_;
  // The readings' timestamp may be older than an earlier write's time, so ended_ is never moved
  // back.
  ended_ = std::max(ended_, timestamp);
  readings_ += visited;
}

void RecordedCycle::ap_timeout(const std::string& apipaddress) {
  ByteWriter out;
  out.number(static_cast<int32_t>(write_kind::kApTimeout));
  out.number(get_time());
  out.text(apipaddress);
  bytes_ += out.bytes();
  ++writes_;
  ended_ = get_time();
}

// The field order must match what decode reads.
std::string RecordedCycle::encode() const {
  ByteWriter out;
  out.number(kFormat);
  out.text(key_);
  out.number(started_);
  out.number(ended_);
  out.number(writes_);
  out.number(readings_);
  out.text(bytes_);
  return out.bytes();
}

bool RecordedCycle::decode(const std::string& bytes, RecordedCycle* cycle) {
  ByteReader in(bytes);
  RecordedCycle read;
  int32_t format = 0;
  // Fields are read into a fresh object, so *cycle is untouched on any failure. A negative writes_
  // is refused before it is used as a size.
  if (!in.number(&format) || format != kFormat || !in.text(&read.key_) ||
      !in.number(&read.started_) || !in.number(&read.ended_) || !in.number(&read.writes_) ||
      read.writes_ < 0 || !in.number(&read.readings_) || !in.text(&read.bytes_) || !in.done()) {
    return false;
  }
  std::vector<decoded_write> writes;
  // The decoded writes are only a check and are discarded; write decodes them again.
  if (!decode_writes(read.bytes_, read.writes_, &writes)) return false;
  *cycle = std::move(read);
  return true;
}

void RecordedCycle::write() const {
  std::vector<decoded_write> writes;
  // encode() and decode() made sure the bytes read whole.
  if (!decode_writes(bytes_, writes_, &writes)) return;
  for (decoded_write& w : writes) {
    // The clock lasts for one write only, so each writer sees that write's own time.
    ReplayClock clock(w.at);
    switch (w.kind) {
      case write_kind::kLog: write_log_db_entry(w.text); break;
      case write_kind::kApTimeout: odbc_set_ap_timeout(w.text.c_str()); break;
      case write_kind::kApState: update_ap_entries(&w.ap); break;
      case write_kind::kClients:
      case write_kind::kClientsWithRates:
        // Rebuilt in visiting order: appending leaves the cursor on the last
        // node, whose next is the first.
        for (node_entry& node : w.nodes) {
          new_node_entry();
          // The copy on the next line overwrites every field, next included, so the link made by
          // new_node_entry is first saved into the decoded node.
          node.next = node_list->next;
          *node_list = node;
        }
        // Moves the cursor from the last node to the first, so update_node_db_entry visits the
        // nodes in recorded order.
        advance_node_cursor();
        update_node_db_entry(w.text, node_count, w.at);
        // The list is emptied and the count reset so the next clients entry starts from nothing.
        free_node_list();
        node_count = 0;
        break;
    }
  }
}

std::string cycle_key(int32_t started) {
  char key[48];
  // The start is padded to ten digits, and the pid keeps two processes starting in the same second
  // apart: 123456789 in pid 42 gives "0123456789-42".
  std::snprintf(key, sizeof key, "%010d-%d", started, static_cast<int>(getpid()));
  return key;
}

void record_cycle_writes(RecordedCycle* cycle) { recording = cycle; }
RecordedCycle* cycle_recording() { return recording; }

bool load_outage(const std::string& state_directory, outage_record* outage) {
  std::string text;
  // A missing or unreadable file returns false and leaves *outage untouched.
  if (!read_whole_file(outage_path(state_directory), &text)) return false;
  std::istringstream in(text);
  outage_record read;
  if (!(in >> read.since >> read.kept >> read.dropped >> read.dropped_from >> read.dropped_to)) {
    return false;
  }
  // A file of an agent that did not keep the time the database came back
  // has five numbers: the time stays unknown (0).
  if (!(in >> read.back)) read.back = 0;
  *outage = read;
  return true;
}

bool save_outage(const std::string& state_directory, const outage_record& outage) {
  // Six space-separated numbers in the order load_outage reads them.
  return write_file_atomically(outage_path(state_directory),
                               std::to_string(outage.since) + " " + std::to_string(outage.kept) +
                                   " " + std::to_string(outage.dropped) + " " +
                                   std::to_string(outage.dropped_from) + " " +
                                   std::to_string(outage.dropped_to) + " " +
                                   std::to_string(outage.back) + "\n");
}

void end_outage(const std::string& state_directory) {
  // The result is ignored: a file that is already gone is fine.
  unlink(outage_path(state_directory).c_str());
}

Spool::Spool(const std::string& state_directory) : directory_(state_directory + "/spool") {}

std::string Spool::path(const std::string& key) const { return directory_ + "/" + key + kSuffix; }

// The new cycle is written before the count, so it counts toward the limit. With limit 3 and keys
// a, b, c plus the new d, only a is dropped. A negative limit drops nothing.
bool Spool::add(const RecordedCycle& cycle, long limit, outage_record* outage) {
  if (!make_state_directory(directory_)) return false;
  if (!write_file_atomically(path(cycle.key()), cycle.encode())) return false;
  std::vector<std::string> spooled = keys();
  for (size_t i = 0; limit >= 0 && spooled.size() - i > static_cast<size_t>(limit); ++i) {
    RecordedCycle dropped;
    // A dropped file that cannot be read is counted under the new cycle's start.
    int32_t started = load(spooled[i], &dropped) ? dropped.started() : cycle.started();
    remove(spooled[i]);
    // dropped_from is set only by the first drop of the whole outage; later drops move only
    // dropped_to.
    if (outage->dropped == 0) outage->dropped_from = started;
    outage->dropped_to = started;
    ++outage->dropped;
  }
  return true;
}

std::vector<std::string> Spool::keys() const {
  std::vector<std::string> found;
  list(&found);
  return found;
}

bool Spool::oldest_start(int32_t* started) const {
  std::vector<std::string> found;
  if (!list(&found)) return false;
  // The key begins with the start time (cycle_key), and the oldest sorts
  // first; a name that does not begin so counts as old as can be (0).
  *started = found.empty() ? INT32_MAX : static_cast<int32_t>(std::atol(found.front().c_str()));
  return true;
}

bool Spool::list(std::vector<std::string>* found) const {
  found->clear();
  DIR* dir = opendir(directory_.c_str());
  // No directory: nothing was ever spooled.
  if (dir == nullptr) return errno == ENOENT;
  const size_t suffix = std::strlen(kSuffix);
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Names ending in ".cycle.new" or ".cycle.damaged" do not match, so unfinished and set-aside
    // files are never listed.
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0) {
      found->push_back(name.substr(0, name.size() - suffix));
    }
  }
  closedir(dir);
  // Plain string order is cycle order because cycle_key pads the start time.
  std::sort(found->begin(), found->end());
  return true;
}

bool Spool::load(const std::string& key, RecordedCycle* cycle) const {
  std::string bytes;
  // A file whose stored key differs from its name counts as unreadable.
  return read_whole_file(path(key), &bytes) && RecordedCycle::decode(bytes, cycle) &&
         cycle->key() == key;
}

void Spool::remove(const std::string& key) const {
  // ENOENT is not reported: the file is already gone.
  if (unlink(path(key).c_str()) != 0 && errno != ENOENT) {
    std::fprintf(stderr, "Spool: cannot remove %s: %s\n", path(key).c_str(), std::strerror(errno));
  }
}

void Spool::remove_unfinished() const {
  DIR* dir = opendir(directory_.c_str());
  if (dir == nullptr) return;
  // write_file_atomically writes <name>.new and renames it when whole.
  const std::string unfinished = std::string(kSuffix) + ".new";
  // Paths are collected first and unlinked only after the directory is closed.
  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > unfinished.size() &&
        name.compare(name.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
      found.push_back(directory_ + "/" + name);
    }
  }
  closedir(dir);
  for (const std::string& path : found) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      std::fprintf(stderr, "Spool: cannot remove %s: %s\n", path.c_str(), std::strerror(errno));
    }
  }
}

void Spool::set_aside(const std::string& key) const {
  const std::string aside = path(key) + ".damaged";
  // If the rename fails the file is deleted instead, so an unreadable file never stays under its
  // cycle name.
  if (rename(path(key).c_str(), aside.c_str()) != 0) remove(key);
}
