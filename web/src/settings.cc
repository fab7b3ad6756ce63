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

#include "agent/db/connection.h"

namespace qweb {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The key of a "key = value" line, or empty for a comment or another line.
std::string_view key_of(std::string_view line, std::string_view* value) {
  line = line.substr(0, line.find('#'));
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  if (value) *value = trim(line.substr(equals + 1));
  return trim(line.substr(0, equals));
}

std::map<std::string, std::string> read_file(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::string_view value;
    std::string_view key = key_of(line, &value);
    if (!key.empty()) values[std::string(key)] = std::string(value);
  }
  return values;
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
  std::map<std::string, std::string> file = read_file(settings_path());
  auto value = [&](const char* key, const char* environment) -> std::optional<std::string> {
    if (const char* set = std::getenv(environment)) return std::string(set);
    auto found = file.find(key);
    if (found == file.end()) return std::nullopt;
    return found->second;
  };
  WebSettings settings;
  settings.static_dir = default_static_dir();
  struct Text {
    const char* key;
    const char* environment;
    std::string* target;
  } texts[] = {{"listen", "QUORVANE_WEB_LISTEN", &settings.listen},
               {"user", "QUORVANE_WEB_USER", &settings.user},
               {"password_hash", "QUORVANE_WEB_PASSWORD_HASH", &settings.password_hash},
               {"tls_cert", "QUORVANE_WEB_TLS_CERT", &settings.tls_cert},
               {"tls_key", "QUORVANE_WEB_TLS_KEY", &settings.tls_key},
               {"static_dir", "QUORVANE_WEB_STATIC", &settings.static_dir},
               {"db_user", "QUORVANE_WEB_DB_USER", &settings.db_user},
               {"db_password", "QUORVANE_WEB_DB_PASSWORD", &settings.db_password}};
  for (const Text& text : texts) {
    if (auto found = value(text.key, text.environment)) *text.target = *found;
  }
  if (auto port = value("port", "QUORVANE_WEB_PORT")) {
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(port->c_str(), &end, 10);
    if (port->empty() || errno != 0 || *end != '\0' || number < 1 || number > 65535) {
      *problems += "port: \"" + *port + "\" is no port number (1 to 65535); using 8080\n";
    } else {
      settings.port = static_cast<int>(number);
    }
  }
  if (auto open = value("metrics_open_on_loopback", "QUORVANE_WEB_METRICS_OPEN")) {
    if (*open == "yes" || *open == "true" || *open == "on" || *open == "1") {
      settings.metrics_open_on_loopback = true;
    } else if (!(*open == "no" || *open == "false" || *open == "off" || *open == "0")) {
      *problems += "metrics_open_on_loopback: \"" + *open + "\" is not yes or no; using no\n";
    }
  }
  if (settings.tls_cert.empty() != settings.tls_key.empty()) {
    *problems += "tls_cert and tls_key go together; serving without TLS\n";
    settings.tls_cert.clear();
    settings.tls_key.clear();
  }
  return settings;
}

std::string console_connection_string(const WebSettings& settings) {
  connection_settings connection = load_connection_settings();
  connection.user = settings.db_user;
  connection.password = settings.db_password;
  return build_connection_string(connection);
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
    std::string_view key = key_of(line, nullptr);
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

  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
  // An existing file may have been made readable by others; the new one
  // holds a hash and is the owner's alone.
  fchmod(fd, 0600);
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
