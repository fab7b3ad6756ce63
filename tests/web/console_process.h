// The real quorvaneweb for tests: started in the foreground on a free port
// of 127.0.0.1 against a test database, with its own settings file, and
// stopped when the object goes away. Plus what a browser does: log in,
// carry the session cookie and the CSRF token.
#ifndef QUORVANE_TESTS_WEB_CONSOLE_PROCESS_H_
#define QUORVANE_TESTS_WEB_CONSOLE_PROCESS_H_

#include <httplib.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace webtest {

using json = nlohmann::json;

constexpr const char kUser[] = "admin";
constexpr const char kPassword[] = "console-pass-1";

std::string console_program();

// A console over the database the environment pairs name (the agent's
// QUORVANE_DB_* settings and, through the server, the console's own login).
class ConsoleProcess {
 public:
  explicit ConsoleProcess(const std::vector<std::pair<std::string, std::string>>& db_env,
                          const std::map<std::string, std::string>& extra_env = {});
  ~ConsoleProcess();
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  std::unique_ptr<httplib::Client> client() const;
  // What the console wrote on standard error so far.
  std::string log() const;
  // A file of its directory, where its settings and accounts files are.
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  qtest::TempDir dir_;
  int port_ = 0;
  std::unique_ptr<qtest::Background> process_;
};

// A logged-in browser: the cookie and the CSRF token.
struct Session {
  std::string cookie;  // "quorvane_session=<id>"
  std::string csrf;
};

// Logs in with the test user (or the one given); fails the test (and
// returns an empty session) when the console refuses.
Session login(httplib::Client& client);
Session login(httplib::Client& client, const std::string& user, const std::string& password);

// Headers of a request within the session; with_csrf adds the token.
httplib::Headers headers(const Session& session, bool with_csrf = true);

// The JSON body of a response (a null when it is not JSON).
json body_json(const httplib::Result& result);

}  // namespace webtest

#endif  // QUORVANE_TESTS_WEB_CONSOLE_PROCESS_H_
