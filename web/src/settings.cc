/*
 * Builds the console's WebSettings by starting from the struct's defaults and overriding each key
 * that SettingsFile::find returns for its key or environment variable. Text settings are copied as
 * they are. Ports, switches and bounded numbers are parsed and checked; a bad value adds one line
 * to *problems and keeps the default. console_connection_string reuses the agent's connection
 * settings but substitutes the console's own database login.
 */
#include "web/src/settings.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "core/connection.h"
#include "core/settings.h"
#include "core/values.h"
#include "web/src/accounts.h"

namespace qweb {

namespace {

// The pages beside the program: <dir of the program>/../share/quorvane/web,
// which is build/share/quorvane/web in the build tree and share/quorvane/web
// of an installation.
std::string default_static_dir() {
  char self[PATH_MAX];
  // readlink does not end the text with a null, so only length bytes are used. For example,
  // /opt/q/bin/quorvaneweb gives /opt/q/bin/../share/quorvane/web.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "../share/quorvane/web";
  std::string program(self, static_cast<size_t>(length));
  return program.substr(0, program.rfind('/')) + "/../share/quorvane/web";
}

}  // namespace

std::string settings_path() {
  const char* path = std::getenv("QUORVANE_WEB_CONF");
  // An empty variable counts as unset.
  return path && *path ? path : "../conf/quorvaneweb.conf";
}

WebSettings load_web_settings(std::string* problems) {
  const SettingsFile file(settings_path());
  WebSettings settings;
  settings.static_dir = default_static_dir();
  // Each entry pairs a setting with its field; a value found replaces the field, and the field's
  // previous value is passed to wipe first.
  const struct {
    Setting setting;
    std::string* target;
  } texts[] = {{{"listen", "QUORVANE_WEB_LISTEN", ""}, &settings.listen},
               {{"user", "QUORVANE_WEB_USER", ""}, &settings.user},
               {{"password_hash", "QUORVANE_WEB_PASSWORD_HASH", ""}, &settings.password_hash},
               {{"tls_cert", "QUORVANE_WEB_TLS_CERT", ""}, &settings.tls_cert},
               {{"tls_key", "QUORVANE_WEB_TLS_KEY", ""}, &settings.tls_key},
               {{"static_dir", "QUORVANE_WEB_STATIC", ""}, &settings.static_dir},
               {{"accounts_file", "QUORVANE_WEB_ACCOUNTS", ""}, &settings.accounts_file},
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
    // The port is left at 8080 unless the value parses and lies in 1..65535.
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
    // The appended comma flushes the last name. Runs of separators add nothing, so "a, b" gives
    // "a" and "b".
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
  // This runs after the table loop, so an accounts_file from the file or environment wins.
  if (settings.accounts_file.empty()) settings.accounts_file = default_accounts_path(settings_path());
  settings.agent_period = static_cast<int>(
      bounded({"agent_period", "QUORVANE_WEB_AGENT_PERIOD", ""}, 1, 3600, settings.agent_period));
  // With only one of the two set, both are cleared, and the console serves plain HTTP.
  if (settings.tls_cert.empty() != settings.tls_key.empty()) {
    *problems += "tls_cert and tls_key go together; serving without TLS\n";
    settings.tls_cert.clear();
    settings.tls_key.clear();
  }
  return settings;
}

std::string console_connection_string(const WebSettings& settings) {
  connection_settings connection = load_connection_settings(SettingsFile(kAgentSettingsFile));
  // The agent's password is wiped before being replaced, and the console's copy is wiped once the
  // string is built.
  wipe(connection.password);
  connection.user = settings.db_user;
  connection.password = settings.db_password;
  std::string text = build_connection_string(connection);
  wipe(connection.password);
  return text;
}

}  // namespace qweb
