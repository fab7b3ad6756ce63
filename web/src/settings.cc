#include "web/src/settings.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/connection.h"
#include "core/settings.h"
#include "core/values.h"

namespace qweb {

namespace {

// The key of a "key = value" line, or empty for a comment or another line.
std::string_view key_of(std::string_view line) {
  line = line.substr(0, line.find('#'));
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return trim(line.substr(0, equals));
}

// The pages beside the program: <dir of the program>/../share/quorvane/web,
// which is build/share/quorvane/web in the build tree and share/quorvane/web
// of an installation.
std::string default_static_dir() {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "../share/quorvane/web";
  std::string program(self, static_cast<size_t>(length));
  return program.substr(0, program.rfind('/')) + "/../share/quorvane/web";
}

}  // namespace

std::string settings_path() {
  const char* path = std::getenv("QUORVANE_WEB_CONF");
  return path && *path ? path : "../conf/quorvaneweb.conf";
}

WebSettings load_web_settings(std::string* problems) {
  const SettingsFile file(settings_path());
  WebSettings settings;
  settings.static_dir = default_static_dir();
  const struct {
    Setting setting;
    std::string* target;
  } texts[] = {{{"listen", "QUORVANE_WEB_LISTEN", ""}, &settings.listen},
               {{"user", "QUORVANE_WEB_USER", ""}, &settings.user},
               {{"password_hash", "QUORVANE_WEB_PASSWORD_HASH", ""}, &settings.password_hash},
               {{"tls_cert", "QUORVANE_WEB_TLS_CERT", ""}, &settings.tls_cert},
               {{"tls_key", "QUORVANE_WEB_TLS_KEY", ""}, &settings.tls_key},
               {{"static_dir", "QUORVANE_WEB_STATIC", ""}, &settings.static_dir},
               {{"db_user", "QUORVANE_WEB_DB_USER", ""}, &settings.db_user},
               {{"db_password", "QUORVANE_WEB_DB_PASSWORD", ""}, &settings.db_password}};
  for (const auto& text : texts) {
    if (std::optional<std::string> found = file.find(text.setting)) {
      wipe(*text.target);
      *text.target = std::move(*found);
    }
  }
  if (std::optional<std::string> port = file.find({"port", "QUORVANE_WEB_PORT", ""})) {
    std::optional<long> number = parse_number(*port);
    if (!number || *number < 1 || *number > 65535) {
      *problems += "port: \"" + *port + "\" is no port number (1 to 65535); using 8080\n";
    } else {
      settings.port = static_cast<int>(*number);
    }
  }
  if (std::optional<std::string> open =
          file.find({"metrics_open_on_loopback", "QUORVANE_WEB_METRICS_OPEN", ""})) {
    if (std::optional<bool> on = parse_switch(*open)) {
      settings.metrics_open_on_loopback = *on;
    } else {
      *problems += "metrics_open_on_loopback: \"" + *open + "\" is not yes or no; using no\n";
    }
  }
  if (std::optional<std::string> hosts = file.find({"allowed_hosts", "QUORVANE_WEB_ALLOWED_HOSTS", ""})) {
    // Names separated by commas or blanks.
    std::string name;
    for (char c : *hosts + ",") {
      if (c == ',' || c == ' ' || c == '\t') {
        if (!name.empty()) settings.allowed_hosts.push_back(name);
        name.clear();
      } else {
        name += c;
      }
    }
  }
  // A whole number in [least, most], else the fallback and a problem noted.
  auto bounded = [&](const Setting& setting, long least, long most, long fallback) {
    std::optional<std::string> text = file.find(setting);
    if (!text) return fallback;
    std::optional<long> value = parse_number(*text);
    if (value && *value >= least && *value <= most) return *value;
    *problems += std::string(setting.key) + ": \"" + *text + "\" is no number from " + std::to_string(least) +
                 " to " + std::to_string(most) + "; using " + std::to_string(fallback) + "\n";
    return fallback;
  };
  DbPoolLimits& pool = settings.db_pool;
  pool.size = static_cast<size_t>(
      bounded({"db_pool_size", "QUORVANE_WEB_DB_POOL_SIZE", ""}, 1, 64, static_cast<long>(pool.size)));
  pool.wait = std::chrono::seconds(bounded({"db_pool_wait", "QUORVANE_WEB_DB_POOL_WAIT", ""}, 1, 600,
                                           std::chrono::duration_cast<std::chrono::seconds>(pool.wait).count()));
  pool.idle = std::chrono::seconds(bounded({"db_pool_idle", "QUORVANE_WEB_DB_POOL_IDLE", ""}, 1, 86400,
                                           std::chrono::duration_cast<std::chrono::seconds>(pool.idle).count()));
  if (settings.tls_cert.empty() != settings.tls_key.empty()) {
    *problems += "tls_cert and tls_key go together; serving without TLS\n";
    settings.tls_cert.clear();
    settings.tls_key.clear();
  }
  return settings;
}

std::string console_connection_string(const WebSettings& settings) {
  connection_settings connection = load_connection_settings(SettingsFile(kAgentSettingsFile));
  wipe(connection.password);
  connection.user = settings.db_user;
  connection.password = settings.db_password;
  std::string text = build_connection_string(connection);
  wipe(connection.password);
  return text;
}

void store_password_hash(const std::string& path, const std::string& user, const std::string& hash) {
  std::vector<std::string> lines;
  struct stat existing;
  bool exists = stat(path.c_str(), &existing) == 0;
  {
    std::ifstream file(path);
    if (!file && errno != ENOENT) throw std::runtime_error(path + ": " + std::strerror(errno));
    std::string line;
    while (std::getline(file, line)) lines.push_back(line);
  }
  bool user_done = false, hash_done = false;
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    std::string_view key = key_of(line);
    if (key == "user" || key == "password_hash") {
      bool& done = key == "user" ? user_done : hash_done;
      // The first line of a key takes the new value in place; later ones
      // would override it on reading, so they go.
      if (!done) kept.push_back(key == "user" ? "user = " + user : "password_hash = " + hash);
      done = true;
      continue;
    }
    kept.push_back(line);
  }
  if (!user_done) kept.push_back("user = " + user);
  if (!hash_done) kept.push_back("password_hash = " + hash);

  // The new text goes into a file made here and now: an existing file or a
  // link planted at that name (in a directory others may write) is never
  // opened, so the hash cannot be written through it elsewhere.
  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    throw std::runtime_error(temporary + " exists: another --set-password is running, or one was interrupted "
                             "(then remove it and try again)");
  }
  if (fd < 0) throw std::runtime_error(temporary + ": " + std::strerror(errno));
  std::string text;
  for (const std::string& line : kept) text += line + "\n";
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      close(fd);
      unlink(temporary.c_str());
      throw std::runtime_error(temporary + ": " + std::strerror(error));
    }
    written += static_cast<size_t>(n);
  }
  // It stays with the user the console runs as; where that is not allowed
  // the new file keeps our user, who can still read it.
  if (exists) (void)!fchown(fd, existing.st_uid, existing.st_gid);
  if (fsync(fd) != 0 || close(fd) != 0) {
    unlink(temporary.c_str());
    throw std::runtime_error(temporary + ": " + std::strerror(errno));
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    throw std::runtime_error(path + ": " + std::strerror(error));
  }
}

}  // namespace qweb
