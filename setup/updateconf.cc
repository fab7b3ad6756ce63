// quorvanesetup: points an installation's web server, its database alias and
// the database server's service port at the installation it is run from.
//
// The installation root is cut from the program's own full path, so the
// program must lie in <root>/bin. It then, in this order and stopping at the
// first failure, rewrites <root>/conf/httpd.conf (keeping the previous
// content as httpd.conf.bak), writes <root>/aliases.conf, and adds the
// "gds_db" entry to the system services file unless one is there already.
// Failures are messages on standard error and exit status 1; a file that was
// being rewritten when its step failed is put back as it was. "-h" or
// "--help" prints the usage; any other argument that is not a port is
// refused with the usage and exit status 1. Neither touches a file.

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fullpath.h"
#include "setup/textfile.h"

namespace {

// The texts below carry the host's own separator; on Windows the root is
// switched to forward slashes for the web server's lines only, after the
// file paths and the alias line have been built with backslashes.
#ifdef _WIN32
constexpr char new_httpd[] = "\\conf\\httpd.conf";
constexpr char old_httpd[] = "\\conf\\httpd.conf.bak";
constexpr char aliases[] = "\\aliases.conf";
constexpr char tmp_aliases_entry[] = "quorvanemonitor = %s\\quorvanemonitor.fdb";
constexpr char new_services_file[] = "\\system32\\drivers\\etc\\services";
constexpr char old_services_file[] = "\\system32\\drivers\\etc\\services.bak";
#else
constexpr char new_httpd[] = "/conf/httpd.conf";
constexpr char old_httpd[] = "/conf/httpd.conf.bak";
constexpr char aliases[] = "/aliases.conf";
constexpr char tmp_aliases_entry[] = "quorvanemonitor = %s/quorvanemonitor.fdb";
// Where the services file lies unless the environment names another one.
constexpr char services_file_variable[] = "QUORVANE_SERVICES_FILE";
constexpr char default_services_file[] = "/etc/services";
#endif

// The web server file and the services file are written anew right after
// the old file was moved away. Where the host allows, they are created
// exclusively, so that nothing put under that name in between (a symbolic
// link above all) is written through.
#ifdef _WIN32
constexpr char create_mode[] = "w";
#else
constexpr char create_mode[] = "wx";
#endif

constexpr char services_entry[] = "gds_db\t\t 3050/tcp\n";
constexpr char services_entry_search[] = "gds_db";

constexpr char error_msg[] =
    "\n\nCould not %s the file '%s'. This executable should be run in the bin directory of "
    "QuorvaneMonitor.\n\n";
// What the system gave as the reason, after error_msg.
constexpr char reason_msg[] = "The system says: %s.\n\n";
// Read and write failures are not a matter of where the program lies.
constexpr char io_error_msg[] = "\n\nCould not %s the file '%s': %s.\n\n";

constexpr char port_error_msg[] = "Incorrect argument for port.\n";
constexpr char usage_msg[] =
    "Usage: quorvanesetup [port]\n"
    "       quorvanesetup -h | --help\n"
    "\n"
    "Run from the bin directory of a QuorvaneMonitor installation: points\n"
    "conf/httpd.conf at the installation and at the web server port (1 to 5\n"
    "decimal digits, 80 by default), writes aliases.conf, and adds the gds_db\n"
    "service port to the system services file.\n";

// The directives of the web server file, searched for in this order at the
// very start of a line. A match is replaced whole by prefix, value, suffix.
struct HttpdEntry {
  const char* prefix;
  bool value_is_root;  // otherwise the port
  const char* suffix;
  std::size_t next;  // index of the prefix searched for after a match
};

constexpr HttpdEntry httpd_entries[] = {
    {"ServerRoot \"", true, "\"\n", 1},
    {"Listen ", false, "\n", 2},
    {"ServerName 127.0.0.1:", false, "\n", 3},
    {"DocumentRoot \"", true, "/htdocs\"\n", 4},
    // Every Directory opener after the document root names the same place.
    {"<Directory \"", true, "/htdocs\">\n", 4},
};
constexpr std::size_t kHttpdEntries = sizeof httpd_entries / sizeof httpd_entries[0];

// Module state. Paths and the alias line are refused, never cut, when they
// do not fit their 512-byte buffers: a cut path names another file.
std::int32_t httpd_port_num = 80;
char abs_path[512];
char* exe_name;
std::uint32_t path_length;
std::uint32_t exe_length;
char new_abs_httpd[512];
char old_abs_httpd[512];
char abs_aliases[512];
char aliases_entry[512];

// error_msg with the verb and the path, followed by the system's reason for
// the errno value error.
void report(const char* verb, const char* path, int error) {
  std::fprintf(stderr, error_msg, verb, path);
  std::fprintf(stderr, reason_msg, std::strerror(error));
}

void report_io(const char* verb, const char* path, int error) {
  std::fprintf(stderr, io_error_msg, verb, path, std::strerror(error));
}

bool exists(const char* path) { return TextFile(path, "r").is_open(); }

// Puts the file under its backup name, removing an older backup first. False
// after reporting which step failed; then the file is where it was.
bool move_to_backup(const char* path, const char* backup) {
  if (exists(backup) && std::remove(backup) != 0) {
    report("remove", backup, errno);
    return false;
  }
  if (std::rename(path, backup) != 0) {
    report("rename", path, errno);
    return false;
  }
  return true;
}

// Puts the backup back in the file's place. Returns whether that worked; the
// message for a failure is given here.
bool restore_original(const char* path, const char* backup) {
  if (std::rename(backup, path) == 0) return true;
  report("rename", path, errno);
  return false;
}

// Drops a partly written copy and puts the original back, so that a failed
// rewrite never leaves a cut file in the original's place.
void discard_copy(TextFile* out, const char* path, const char* backup) {
  out->close();
  std::remove(path);
  restore_original(path, backup);
}

// The new file could not be created under path: put the original back.
void report_create_failure(const TextFile& out, const char* path, const char* backup) {
  report_io("create", path, out.error());
  restore_original(path, backup);
}

// Fills abs_path with the installation root: the program's full path less
// its file name, the separator before it, three characters of directory
// name ("bin") and the separator before those. Returns 1, or 0 after a
// message when no root can be formed.
int get_abs_path(const char* program) {
  std::memset(abs_path, 0, sizeof abs_path);
  exe_name = nullptr;
  std::size_t length =
      program == nullptr ? 0 : full_path_name(program, sizeof abs_path, abs_path, &exe_name);
  if (length >= sizeof abs_path) {
    std::fprintf(stderr,
                 "\n\nThe full path of '%s' is longer than %zu characters; no installation root "
                 "can be taken from it.\n\n",
                 program, sizeof abs_path - 1);
    return 0;
  }
  if (length == 0 || exe_name == nullptr) {
    std::fprintf(stderr,
                 "\n\nCould not find the full path of the program '%s'. Run it by its path in "
                 "the bin directory of QuorvaneMonitor.\n\n",
                 program == nullptr ? "" : program);
    return 0;
  }
  path_length = static_cast<std::uint32_t>(length);
  exe_length = static_cast<std::uint32_t>(std::strlen(exe_name));
  if (path_length - exe_length < 5) {
    std::fprintf(stderr,
                 "\n\nThe path '%s' is too short to hold an installation root. This executable "
                 "should be run in the bin directory of QuorvaneMonitor.\n\n",
                 abs_path);
    return 0;
  }
  abs_path[path_length - exe_length - 5] = '\0';
  return 1;
}

// Whether the result of a formatter bounded to a 512-byte buffer fits; a
// message tells when it does not.
bool fits(int length) {
  if (length >= 0 && length < 512) return true;
  std::fprintf(stderr,
               "\n\nThe installation root '%s' is too long: the paths and the alias line built "
               "from it must fit into 511 characters.\n\n",
               abs_path);
  return false;
}

// Builds the three file paths and the alias line from the root, then turns
// the root's separators into forward slashes for the web server's lines.
bool build_paths() {
  // The root goes into quoted directives of the web server file and into a
  // line of the alias file: a line break or a double quote in it would
  // split or end them and corrupt those files.
  if (std::strpbrk(abs_path, "\n\r\"") != nullptr) {
    std::fprintf(stderr,
                 "\n\nThe installation root '%s' holds a line break or a double quote, which the "
                 "configuration files cannot carry.\n\n",
                 abs_path);
    return false;
  }
  if (!fits(std::snprintf(new_abs_httpd, sizeof new_abs_httpd, "%s%s", abs_path, new_httpd)) ||
      !fits(std::snprintf(old_abs_httpd, sizeof old_abs_httpd, "%s%s", abs_path, old_httpd)) ||
      !fits(std::snprintf(abs_aliases, sizeof abs_aliases, "%s%s", abs_path, aliases)) ||
      !fits(std::snprintf(aliases_entry, sizeof aliases_entry, tmp_aliases_entry, abs_path))) {
    return false;
  }
#ifdef _WIN32
  // Only where the backslash separates: elsewhere it is an ordinary
  // character of a directory name.
  for (char* c = abs_path; *c != '\0'; ++c) {
    if (*c == '\\') *c = '/';
  }
#endif
  return true;
}

// Rewrites the web server file from its backup, replacing the directives of
// httpd_entries in their order. Returns 1, or 0 after a failure; the
// original is then back in place.
int update_httpd_conf() {
  if (!move_to_backup(new_abs_httpd, old_abs_httpd)) return 0;
  TextFile out(new_abs_httpd, create_mode);
  if (!out.is_open()) {
    report_create_failure(out, new_abs_httpd, old_abs_httpd);
    return 0;
  }
  TextFile in(old_abs_httpd, "r");
  if (!in.is_open()) {
    report("open", old_abs_httpd, in.error());
    discard_copy(&out, new_abs_httpd, old_abs_httpd);
    return 0;
  }
  // Best effort: a file that cannot take the old mode is still complete.
  out.copy_mode_from(old_abs_httpd);

  const std::string port = std::to_string(httpd_port_num);
  std::size_t state = 0;
  std::string line;
  while (in.read_line(&line)) {
    assert(state < kHttpdEntries);
    const HttpdEntry& entry = httpd_entries[state];
    if (line.compare(0, std::strlen(entry.prefix), entry.prefix) == 0) {
      out.write(entry.prefix + (entry.value_is_root ? std::string(abs_path) : port) + entry.suffix);
      state = entry.next;
    } else {
      out.write(line);
    }
  }
  if (in.failed()) {
    report_io("read", old_abs_httpd, in.error());
    discard_copy(&out, new_abs_httpd, old_abs_httpd);
    return 0;
  }
  in.close();
  if (!out.close()) {
    // A full disk: the file holds only a part of the original.
    report_io("write", new_abs_httpd, out.error());
    std::remove(new_abs_httpd);
    restore_original(new_abs_httpd, old_abs_httpd);
    return 0;
  }
  return 1;
}

// Writes the alias file anew with the one alias line and no line terminator.
int update_aliases_conf() {
  TextFile out(abs_aliases, "w");
  if (!out.is_open()) {
    report("open", abs_aliases, out.error());
    return 0;
  }
  out.write(aliases_entry);
  if (!out.close()) {
    report_io("write", abs_aliases, out.error());
    return 0;
  }
  return 1;
}

// Adds services_entry at the end of the services file unless a line of it
// begins with services_entry_search. Returns 1 when the entry is there
// afterwards, 0 after a failure.
int update_services() {
  char services[255] = {};
  char backup[255] = {};
#ifdef _WIN32
  const char* windir = std::getenv("windir");
  if (windir == nullptr) {
    std::fputs(
        "\n\nThe environment variable 'windir' is not set: the services file cannot be "
        "found.\n\n",
        stderr);
    return 0;
  }
  int services_length = std::snprintf(services, sizeof services, "%s%s", windir, new_services_file);
  int backup_length = std::snprintf(backup, sizeof backup, "%s%s", windir, old_services_file);
#else
  const char* base = std::getenv(services_file_variable);
  if (base == nullptr || *base == '\0') base = default_services_file;
  int services_length = std::snprintf(services, sizeof services, "%s", base);
  int backup_length = std::snprintf(backup, sizeof backup, "%s.bak", base);
#endif
  if (services_length < 0 || backup_length < 0 ||
      static_cast<std::size_t>(backup_length) >= sizeof backup ||
      static_cast<std::size_t>(services_length) >= sizeof services) {
    std::fprintf(stderr,
                 "\n\nThe path of the services file '%s' is too long: it and its backup must fit "
                 "into %zu characters.\n\n",
                 services, sizeof services - 1);
    return 0;
  }

  if (!move_to_backup(services, backup)) return 0;
  TextFile out(services, create_mode);
  if (!out.is_open()) {
    report_create_failure(out, services, backup);
    return 0;
  }
  TextFile in(backup, "r");
  if (!in.is_open()) {
    report("open", backup, in.error());
    discard_copy(&out, services, backup);
    return 0;
  }
  out.copy_mode_from(backup);

  const std::size_t search_length = std::strlen(services_entry_search);
  bool found = false;
  bool last_line_ended = true;
  std::string line;
  while (in.read_line(&line)) {
    if (line.compare(0, search_length, services_entry_search) == 0) {
      found = true;
      break;
    }
    out.write(line);
    last_line_ended = line.back() == '\n';
  }
  if (in.failed()) {
    report_io("read", backup, in.error());
    discard_copy(&out, services, backup);
    return 0;
  }
  if (found) {
    // Leave the file exactly as it was: its original, not the copy.
    in.close();
    out.close();
    std::remove(services);
    return restore_original(services, backup) ? 1 : 0;
  }
  // The entry must start a line of its own.
  if (!last_line_ended) out.write("\n");
  out.write(services_entry);
  in.close();
  if (!out.close()) {
    report_io("write", services, out.error());
    std::remove(services);
    restore_original(services, backup);
    return 0;
  }
  // The entry is in place; a backup that stays behind is removed by the
  // next run before it makes a new one.
  std::remove(backup);
  return 1;
}

// What the command line asks for.
enum class Request { kRun, kHelp, kRefused };

// Reads the arguments: none, an empty one (the default port), or a port of
// one to five decimal digits, taken without a range check (leading zeros
// vanish); "-h" or "--help" asks for the usage. Anything else, a second
// argument among it, is refused: run by mistake, the program would
// otherwise rewrite three files with the default port.
Request parse_arguments(int argc, char* argv[]) {
  if (argc <= 1) return Request::kRun;
  const char* arg = argv[1];
  if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) return Request::kHelp;
  if (argc > 2) return Request::kRefused;
  const std::size_t length = std::strlen(arg);
  if (length > 5) return Request::kRefused;
  for (const char* c = arg; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return Request::kRefused;
  }
  if (length > 0) httpd_port_num = std::atoi(arg);
  return Request::kRun;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The arguments are checked first, so that a request for help or a
  // mistyped argument is answered wherever the program lies.
  switch (parse_arguments(argc, argv)) {
    case Request::kHelp: std::fputs(usage_msg, stdout); return 0;
    case Request::kRefused:
      std::fputs(port_error_msg, stderr);
      std::fputs(usage_msg, stderr);
      return 1;
    case Request::kRun: break;
  }
  if (!get_abs_path(argc > 0 ? argv[0] : nullptr)) return 1;
  if (!build_paths()) return 1;
  if (!update_httpd_conf()) return 1;
  if (!update_aliases_conf()) return 1;
  if (!update_services()) return 1;
  return 0;
}
