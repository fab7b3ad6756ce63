/*
 * Starts the web console as a child process for tests and gives them HTTP clients and a logged-in
 * session. The constructor writes a config file holding the test user and a hashed password into
 * its own directory, then launches the program with the database variables, that config path and a
 * port, and waits for it to listen. log() reads the child's stderr file, which both the startup
 * wait and the test failure messages rely on. login() keeps the cookie and CSRF token that
 * headers() sends back on later requests.
 */
#include "tests/web/console_process.h"

#include <gtest/gtest.h>

#include <chrono>

#include "web/src/password.h"

namespace webtest {

using namespace std::chrono_literals;

std::string console_program() { return qtest::binary_dir() + "/bin/quorvaneweb"; }

ConsoleProcess::ConsoleProcess(const std::vector<std::pair<std::string, std::string>>& db_env,
                               const std::map<std::string, std::string>& extra_env) {
  qtest::write_file(dir_.file("quorvaneweb.conf"),
                    "# test console\nuser = " + std::string(kUser) +
                        "\npassword_hash = " + qweb::hash_password(kPassword) + "\n");
  // The free port is only free when asked: a test running beside this one
  // may take it before the console binds it, and then another one is tried.
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    port_ = qtest::free_port(false);
    qtest::RunOptions options;
    options.cwd = dir_.path();
    for (const auto& [name, value] : db_env) options.env[name] = value;
    options.env["QUORVANE_WEB_CONF"] = dir_.file("quorvaneweb.conf");
    options.env["QUORVANE_WEB_PORT"] = std::to_string(port_);
    // Extra variables are set last, so they override any database or console variable of the same
    // name.
    for (const auto& [name, value] : extra_env) options.env[name] = value;
    process_ = std::make_unique<qtest::Background>(std::vector<std::string>{console_program()}, options,
                                                   dir_.file("out"), dir_.file("err"));
    // Returns as soon as the log says the console is listening or the child has exited, giving up
    // after 20 seconds.
    bool listening = qtest::wait_until(
        [this] { return log().find("listening on") != std::string::npos || !process_->running(); }, 20000ms);
    if (listening && process_->running()) return;
    const std::string failure = log();
    process_->stop();
    // Only an "Address already in use" failure is retried, up to five attempts in all; any other
    // failure throws at once.
    if (attempt == kAttempts || failure.find("Address already in use") == std::string::npos) {
      throw std::runtime_error("quorvaneweb did not start: " + failure);
    }
  }
}

ConsoleProcess::~ConsoleProcess() { process_->stop(); }

std::unique_ptr<httplib::Client> ConsoleProcess::client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client->set_connection_timeout(5);
  client->set_read_timeout(60);
  return client;
}

std::string ConsoleProcess::log() const { return qtest::read_file(dir_.file("err")); }

Session login(httplib::Client& client) { return login(client, kUser, kPassword); }

Session login(httplib::Client& client, const std::string& user, const std::string& password) {
  Session session;
  json credentials{{"user", user}, {"password", password}};
  httplib::Result result = client.Post("/api/login", credentials.dump(), "application/json");
  EXPECT_TRUE(result) << "no answer to the login";
  // With no answer at all, the session stays empty and later requests carry an empty cookie.
  if (!result) return session;
  EXPECT_EQ(result->status, 200) << result->body;
  std::string cookie = result->get_header_value("Set-Cookie");
  // Keeps only the "name=value" part before the first ';'; with no ';' the whole header is kept.
  session.cookie = cookie.substr(0, cookie.find(';'));
  json body = body_json(result);
  if (body.contains("csrf_token")) session.csrf = body["csrf_token"].get<std::string>();
  return session;
}

httplib::Headers headers(const Session& session, bool with_csrf) {
  httplib::Headers list{{"Cookie", session.cookie}};
  if (with_csrf) list.emplace("X-CSRF-Token", session.csrf);
  return list;
}

json body_json(const httplib::Result& result) {
  if (!result) return nullptr;
  // Parsing does not throw: a body that is not JSON yields null, like a missing result.
  json body = json::parse(result->body, nullptr, false);
  return body.is_discarded() ? json(nullptr) : body;
}

}  // namespace webtest
