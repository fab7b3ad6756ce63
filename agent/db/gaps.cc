/*
 * Records gaps in the collected data, as rows of the gaps table or, when there is no connection or
 * the insert fails, as lines appended to a pending file in the state directory. write_pending_gaps
 * later claims that file under a per-process name, replays its complete lines into the table in
 * one transaction per file, and removes the file only after the commit. encode_gap_line and
 * decode_gap_line are inverses over six tab-separated fields, the kind's name first.
 */
#include "agent/db/gaps.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "agent/db/connection.h"
#include "agent/db/statement.h"
#include "agent/db/transaction.h"
#include "agent/globals.h"
#include "agent/phase_trace.h"
#include "agent/settings_file.h"
#include "agent/state_dir.h"

namespace {

constexpr const char kPendingName[] = "gaps.pending";

// Indexed by gap_kind's value, so the order must follow the enumeration; the names are both the
// line's first field and the row's kind text.
constexpr const char* kKindNames[] = {"database_unreachable", "spool_dropped", "worker_ended",
                                      "poller_killed", "mail_not_sent"};

// Escapes the characters that would split a line or a field: a tab becomes backslash and t, a
// backslash becomes two.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Inverse of escape; a lone trailing backslash or any other escaped character rejects the field.
bool unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': *out += '\\'; break;
      case 't': *out += '\t'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

bool parse_int32(std::string_view text, int32_t* value) {
  // Eleven characters fit the widest int32 with its sign, -2147483648; longer text is rejected
  // before parsing.
  if (text.empty() || text.size() > 11) return false;
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(copy.c_str(), &end, 10);
  // Text left after the digits, such as 12x, or a value outside int32 is rejected.
  if (errno != 0 || *end != '\0' || number < INT32_MIN || number > INT32_MAX) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

// Appends one line with a single write on a file opened for appending, so
// that lines of processes noting gaps at once never interleave.
bool append_pending(const gap_record& gap) {
  const std::string directory = state_directory();
  if (!make_state_directory(directory)) return false;
  const std::string path = directory + "/" + kPendingName;
  // Mode 0600 limits the file to the agent's user; O_CLOEXEC keeps it out of programs the process
  // executes.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string line = encode_gap_line(gap) + "\n";
  ssize_t written = write(fd, line.data(), line.size());
  // A short write counts as failure, and note_gap then prints the record to standard error.
  bool ok = written == static_cast<ssize_t>(line.size());
  if (close(fd) != 0) ok = false;
  return ok;
}

// The pending files to write: the shared one is first renamed to one of this
// process's own, so that lines appended while it is written go to a new one;
// files left by a process that ended before it removed its own are taken
// too, oldest name first.
std::vector<std::string> claim_pending_files(const std::string& directory) {
  const std::string shared = directory + "/" + kPendingName;
  const std::string own = shared + "." + std::to_string(getpid());
  // A missing shared file only means no gap was noted and is not reported; other failures still
  // let older claimed files be taken.
  if (rename(shared.c_str(), own.c_str()) != 0 && errno != ENOENT) {
    std::fprintf(stderr, "Gap records: cannot take %s: %s\n", shared.c_str(), std::strerror(errno));
  }
  std::vector<std::string> files;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return files;
  const std::string prefix = std::string(kPendingName) + ".";
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Matches claimed files of this and other processes; the shared file itself has no dot suffix
    // and is skipped.
    if (name.compare(0, prefix.size(), prefix) == 0) files.push_back(directory + "/" + name);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::string pending_gaps_file() {
  const std::string directory = state_directory();
  make_state_directory(directory);
  return directory + "/" + kPendingName;
}

const char* gap_kind_name(gap_kind kind) { return kKindNames[static_cast<int>(kind)]; }

std::string encode_gap_line(const gap_record& gap) {
  return std::string(gap_kind_name(gap.kind)) + "\t" + escape(gap.apmacaddress) + "\t" +
         std::to_string(gap.fromtimestamp) + "\t" + std::to_string(gap.totimestamp) + "\t" +
         std::to_string(gap.cyclecount) + "\t" + escape(gap.detail);
}

bool decode_gap_line(std::string_view line, gap_record* gap) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  // Escaping keeps tabs out of the fields, so any count but six means a damaged line.
  if (fields.size() != 6) return false;
  const auto* name = std::find(std::begin(kKindNames), std::end(kKindNames), fields[0]);
  if (name == std::end(kKindNames)) return false;
  // Parsing into a local record leaves *gap untouched when any field is rejected.
  gap_record parsed;
  parsed.kind = static_cast<gap_kind>(name - std::begin(kKindNames));
  if (!unescape(fields[1], &parsed.apmacaddress) ||
      !parse_int32(fields[2], &parsed.fromtimestamp) ||
      !parse_int32(fields[3], &parsed.totimestamp) || !parse_int32(fields[4], &parsed.cyclecount) ||
      !unescape(fields[5], &parsed.detail)) {
    return false;
  }
  *gap = std::move(parsed);
  return true;
}

bool write_gap_row(const gap_record& gap) {
  const char* caption = "Error writing gap to DB (write_gap_row).";
  Statement statement("write_gap_row");
  // NULLIF stores an empty MAC text as NULL, for gaps not tied to one access point.
  statement.prepare(
      "INSERT INTO gaps (kind, apmacaddress, fromtimestamp, totimestamp, cyclecount, detail) "
      "VALUES (?, NULLIF(?, ''), ?, ?, ?, ?)",
      caption);
  statement.set_text(1, gap_kind_name(gap.kind));
  statement.set_text(2, gap.apmacaddress);
  statement.set_long(3, gap.fromtimestamp);
  statement.set_long(4, gap.totimestamp);
  statement.set_long(5, gap.cyclecount);
  statement.set_text(6, gap.detail);
  return statement.run(caption);
}

void note_gap(const gap_record& gap) {
  // With a connection the row is written at once; a failed insert falls back to the pending file.
  if (db_conn != SQL_NULL_HDBC && write_gap_row(gap)) return;
  if (db_conn == SQL_NULL_HDBC) {
    // A process without a connection is the supervisor or a worker while
    // the database is away: neither may keep the settings it read here
    // (the supervisor's workers must each read the file as it stands).
    bool kept = append_pending(gap);
    forget_settings_file();
    if (kept) return;
  } else if (append_pending(gap)) {
    return;
  }
  // Both stores failed, so this line on standard error is the record's only trace.
  std::fprintf(stderr, "Gap not recorded: %s\n", encode_gap_line(gap).c_str());
}

void note_cycle_gap(gap_kind kind, int32_t started, std::string detail) {
  gap_record gap;
  gap.kind = kind;
  gap.fromtimestamp = started;
  gap.totimestamp = get_time();
  gap.cyclecount = 1;
  gap.detail = std::move(detail);
  note_gap(gap);
}

void write_pending_gaps() {
  PhaseTimer timer("pending-gaps");
  const std::string directory = state_directory();
  for (const std::string& path : claim_pending_files(directory)) {
    std::string bytes;
    // A file that cannot be read stays in place for a later pass.
    if (!read_whole_file(path, &bytes)) continue;
    Transaction transaction("write_pending_gaps");
    bool written = true;
    size_t start = 0;
    while (start < bytes.size()) {
      size_t end = bytes.find('\n', start);
      // A last line without its end was cut short by a crash: not a record.
      if (end == std::string::npos) break;
      gap_record gap;
      std::string_view line(bytes.data() + start, end - start);
      if (decode_gap_line(line, &gap)) {
        // The write comes first in the expression, so every later line is still tried after one
        // fails.
        written = write_gap_row(gap) && written;
      } else {
        // An unreadable line is reported and skipped; it does not keep the file from being
        // committed and removed.
        std::fprintf(stderr, "Gap records: unreadable line in %s: %.*s\n", path.c_str(),
                     static_cast<int>(line.size()), line.data());
      }
      start = end + 1;
    }
    if (!written) {
      // Rolling back undoes this file's inserted rows, so keeping the file for the next pass
      // writes none of them twice.
      transaction.rollback();
      continue;
    }
    // The file is removed only after its commit succeeds; otherwise it is tried again later.
    if (transaction.commit()) unlink(path.c_str());
  }
}
