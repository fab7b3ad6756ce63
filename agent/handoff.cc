#include "agent/handoff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "agent/db/log.h"
#include "agent/db/diagnostics.h"

bool hand_to_next_worker(const char* text) {
  // Formatted by hand: nothing of stdio is safe in a signal handler.
  char line[512];
  size_t at = 0;
  char digits[24];
  size_t count = 0;
  unsigned long long now = static_cast<unsigned long long>(time(nullptr));
  do {
    digits[count++] = static_cast<char>('0' + now % 10);
    now /= 10;
  } while (now != 0);
  while (count > 0) line[at++] = digits[--count];
  line[at++] = ' ';
  for (const char* c = text; *c != '\0' && *c != '\n' && at < sizeof line - 1; ++c) {
    line[at++] = *c;
  }
  line[at++] = '\n';
  int fd = open(kHandoffFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // One write of the whole line, so that two writers never interleave.
  ssize_t written;
  do {
    written = write(fd, line, at);
  } while (written < 0 && errno == EINTR);
  close(fd);
  return written == static_cast<ssize_t>(at);
}

namespace {

std::string utc_text(long long seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[32] = "an unknown time";
  if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

}  // namespace

void record_handed_facts() {
  // Facts a worker took but could not write come first: they are older.
  if (access(kHandoffTakenFile, F_OK) != 0 && rename(kHandoffFile, kHandoffTakenFile) != 0) {
    if (errno != ENOENT) {
      std::fprintf(stderr, "Unable to take %s: %s\n", kHandoffFile, std::strerror(errno));
    }
    return;
  }
  {
    std::ifstream in(kHandoffTakenFile);
    std::string line;
    while (std::getline(in, line)) {
      char* end = nullptr;
      long long when = std::strtoll(line.c_str(), &end, 10);
      if (end == line.c_str() || *end != ' ') continue;
      write_log_db_entry(std::string(end + 1) + " (at " + utc_text(when) + ")");
    }
  }
  // Rows that could not be written stay for the next worker.
  if (database_lost()) return;
  if (std::remove(kHandoffTakenFile) != 0) {
    std::fprintf(stderr, "Unable to remove %s: %s\n", kHandoffTakenFile, std::strerror(errno));
  }
  // Facts handed on while these were written wait for the next worker.
}
