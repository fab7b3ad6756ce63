// The console's own settings: lines "key = value" of its settings file
// (../conf/quorvaneweb.conf relative to the working directory, or the path
// in QUORVANE_WEB_CONF), '#' starting a comment; each key's environment
// variable takes precedence over the file. The database is reached with the
// agent's connection settings, logged in as the console's own user.
#ifndef QUORVANE_WEB_SETTINGS_H_
#define QUORVANE_WEB_SETTINGS_H_

#include <map>
#include <string>
#include <vector>

#include "web/src/db_pool.h"

namespace qweb {

struct WebSettings {
  std::string listen = "127.0.0.1";
  int port = 8080;
  // The login of installations from before accounts (accounts.h).
  std::string user;
  std::string password_hash;  // see password.h
  std::string accounts_file;  // default: quorvaneweb.accounts beside the settings file
  std::string tls_cert;       // both set: serve HTTPS
  std::string tls_key;
  bool metrics_open_on_loopback = false;
  // Host names the console answers to besides its address and localhost
  // (the name in its URL, a reverse proxy's name).
  std::vector<std::string> allowed_hosts;
  std::string static_dir;     // the pages
  std::string db_user = "quorvaneweb";
  std::string db_password;
  DbPoolLimits db_pool;  // db_pool_size, db_pool_wait and db_pool_idle (seconds)
  // Seconds between the agent's cycles as this console expects them: an
  // apply-now request that no agent took within two is reported as such.
  int agent_period = 60;
};

// The settings file's path.
std::string settings_path();

// Reads the file (missing: no values) and the environment. A value that is
// not valid (a port that is no number in 1..65535, a switch that is no
// yes/no word) is reported in *problems and the default kept.
WebSettings load_web_settings(std::string* problems);

// The ODBC connection string: the agent's driver and database, the
// console's login.
std::string console_connection_string(const WebSettings& settings);

}  // namespace qweb

#endif  // QUORVANE_WEB_SETTINGS_H_
