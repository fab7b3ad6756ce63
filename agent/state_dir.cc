/*
 * Resolves the state directory from its setting, creates it and checks that it is a directory, and
 * reads and replaces whole files in it. Creating and writing report the failing step, the path and
 * errno's message on standard error and return false.
 */
#include "agent/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent/settings.h"

namespace {

constexpr Setting kStateDir{"state_dir", "QUORVANE_STATE_DIR", "../state"};

void report(const char* what, const std::string& path) {
  std::fprintf(stderr, "State directory: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
}

}  // namespace

std::string state_directory() {
  std::string directory = setting_text(kStateDir);
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

bool make_state_directory(const std::string& directory) {
  // EEXIST is accepted, and an existing directory keeps its mode; the stat below then refuses a
  // path that exists but is not a directory.
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    report("cannot create", directory);
    return false;
  }
  struct stat info;
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    report("is not a directory:", directory);
    return false;
  }
  return true;
}

bool write_file_atomically(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    report("cannot create", temporary);
    return false;
  }
  size_t at = 0;
  bool ok = true;
  while (ok && at < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    // An interrupted write is retried; any other negative count, or zero, ends the loop as a
    // failure.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  // The data reaches the disk before the name does, so that a crash leaves
  // the old file rather than an empty new one.
  ok = ok && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  // On any failure the temporary file is removed, so no partial ".new" copy stays beside the path.
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    report("cannot write", path);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool read_whole_file(const std::string& path, std::string* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->clear();
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero marks end of file and success; a read error closes the file and returns false with part
    // of the content already in bytes.
    if (n <= 0) {
      close(fd);
      return n == 0;
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
}
