// The program as a person runs it: setting the password, metrics for a
// local scraper, and the database through the Firebird server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/agent_tree.h"
#include "tests/support/database.h"
#include "tests/support/snmpsim.h"
#include "tests/web/console_process.h"
#include "web/src/password.h"

namespace {

using webtest::body_json;
using webtest::headers;
using webtest::json;

std::string setting(const std::string& text, const std::string& key) {
  size_t at = text.find("\n" + key + " = ");
  if (at == std::string::npos) return "";
  size_t start = at + key.size() + 4;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(SetPassword, StoresASaltedHashAndKeepsTheOtherLines) {
  qtest::TempDir dir;
  const std::string conf = dir.file("quorvaneweb.conf");
  qtest::write_file(conf, "# my console\nport = 9090\npassword_hash = old\nlisten = 127.0.0.1 # here\n"
                          "password_hash = older\n");
  chmod(conf.c_str(), 0644);
  qtest::RunOptions options;
  options.env["QUORVANE_WEB_CONF"] = conf;
  options.stdin_text = "first password\n";
  qtest::RunResult result = qtest::run({webtest::console_program(), "--set-password", "operator"}, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out.find("first password"), std::string::npos);
  EXPECT_EQ(result.err.find("first password"), std::string::npos);
  std::string text = "\n" + qtest::read_file(conf);
  EXPECT_NE(text.find("\n# my console\nport = 9090\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nlisten = 127.0.0.1 # here\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("old"), std::string::npos) << text;
  EXPECT_EQ(text.find("first password"), std::string::npos) << text;
  EXPECT_EQ(setting(text, "user"), "operator");
  std::string hash = setting(text, "password_hash");
  EXPECT_TRUE(qweb::verify_password("first password", hash));
  EXPECT_FALSE(qweb::verify_password("first passwore", hash));
  struct stat mode;
  ASSERT_EQ(stat(conf.c_str(), &mode), 0);
  EXPECT_EQ(mode.st_mode & 0777, 0600u);

  // Again without a user: the stored user keeps its name, the salt is new.
  options.stdin_text = "first password";
  ASSERT_EQ(qtest::run({webtest::console_program(), "--set-password"}, options).exit_status, 0);
  std::string again = "\n" + qtest::read_file(conf);
  EXPECT_EQ(setting(again, "user"), "operator");
  EXPECT_NE(setting(again, "password_hash"), hash);
  EXPECT_TRUE(qweb::verify_password("first password", setting(again, "password_hash")));

  // Refused: a short password, a user name that would break the file.
  options.stdin_text = "short\n";
  EXPECT_EQ(qtest::run({webtest::console_program(), "--set-password"}, options).exit_status, 1);
  options.stdin_text = "long enough\n";
  EXPECT_EQ(qtest::run({webtest::console_program(), "--set-password", "a=b"}, options).exit_status, 2);
  EXPECT_EQ(qtest::run({webtest::console_program(), "--unknown"}, options).exit_status, 2);
  EXPECT_EQ("\n" + qtest::read_file(conf), again);
}

TEST(Metrics, OpenOnLoopbackOnlyWhenSetOtherwiseBasicAuthentication) {
  qtest::TestDatabase db;
  {
    webtest::ConsoleProcess open(qtest::agent_env_embedded(db), {{"QUORVANE_WEB_METRICS_OPEN", "yes"}});
    httplib::Result result = open.client()->Get("/metrics");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // Only the metrics: the rest still needs a login.
    EXPECT_EQ(open.client()->Get("/api/overview")->status, 401);
  }
  webtest::ConsoleProcess closed(qtest::agent_env_embedded(db));
  auto client = closed.client();
  EXPECT_EQ(client->Get("/metrics")->status, 401);
  client->set_basic_auth("admin", "wrong password");
  EXPECT_EQ(client->Get("/metrics")->status, 401);
  client->set_basic_auth(webtest::kUser, webtest::kPassword);
  httplib::Result result = client->Get("/metrics");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_NE(result->body.find("# EOF"), std::string::npos);
}

// With a certificate and key the console speaks HTTPS only, and its session
// cookie is marked Secure.
TEST(Tls, ServesHttpsWithASecureSessionCookie) {
  qtest::TempDir dir;
  const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
  qtest::RunResult made = qtest::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                      key, "-out", cert});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  qtest::TestDatabase db;
  webtest::ConsoleProcess console(qtest::agent_env_embedded(db),
                                  {{"QUORVANE_WEB_TLS_CERT", cert}, {"QUORVANE_WEB_TLS_KEY", key}});
  EXPECT_NE(console.log().find("listening on https://127.0.0.1:"), std::string::npos) << console.log();
  httplib::SSLClient client("127.0.0.1", console.port());
  client.set_ca_cert_path(cert.c_str());
  client.enable_server_certificate_verification(true);
  json credentials{{"user", webtest::kUser}, {"password", webtest::kPassword}};
  httplib::Result login = client.Post("/api/login", credentials.dump(), "application/json");
  ASSERT_TRUE(login) << httplib::to_string(login.error());
  EXPECT_EQ(login->status, 200);
  EXPECT_NE(login->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  // Plain HTTP gets no answer from it.
  EXPECT_FALSE(console.client()->Get("/login.html"));
  // A key that does not fit stops the console with a message.
  qtest::RunOptions options;
  options.env = {{"QUORVANE_WEB_CONF", dir.file("none.conf")}, {"QUORVANE_WEB_TLS_CERT", cert},
                 {"QUORVANE_WEB_TLS_KEY", cert}, {"QUORVANE_WEB_PORT", std::to_string(qtest::free_port(false))}};
  options.timeout = std::chrono::milliseconds(20000);
  qtest::RunResult refused = qtest::run({webtest::console_program()}, options);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("cannot use the TLS certificate"), std::string::npos) << refused.err;
}

// Without its database the console still answers: logins work, and the
// data routes say the database is unavailable rather than failing.
TEST(NoDatabase, DataRoutesAnswer503) {
  qtest::TempDir dir;
  webtest::ConsoleProcess console({{"QUORVANE_DB_NAME", dir.file("missing.fdb")}});
  auto client = console.client();
  webtest::Session session = webtest::login(*client);
  for (const char* path : {"/api/overview", "/api/clients", "/api/alerts", "/api/settings/thresholds"}) {
    httplib::Result result = client->Get(path, headers(session));
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 503) << path;
    EXPECT_EQ(body_json(result)["error"], "database unavailable");
  }
  // The driver's diagnostics go to the console's log, not to the browser.
  EXPECT_NE(console.log().find("database unavailable:"), std::string::npos) << console.log();
}

TEST(ThroughTheServer, TheConsoleWorksUnchanged) {
  if (!qtest::server_available()) GTEST_SKIP() << "no Firebird server started by scripts/test";
  qtest::TestDatabase db;
  qtest::SnmpSimOptions v2c;
  v2c.communities = {{"public", qtest::snmpsim_data_file("ap1.snmprec")}};
  qtest::SnmpSim ap1(v2c);
  std::vector<std::pair<std::string, std::string>> env = qtest::agent_env_server(db);
  webtest::ConsoleProcess console(env, {{"QUORVANE_WEB_DB_PASSWORD", qtest::server_password()}});
  auto client = console.client();
  webtest::Session session = webtest::login(*client);
  // The access point is added through the console, and the agent polls it.
  json form{{"mac", "00:3a:99:a1:00:03"}, {"address", ap1.address()},
            {"snmp", {{"version", "2c"}, {"community", "public"}}},
            {"desired_levels", {{"radio1_cck", 1}, {"radio1_ofdm", 2}, {"radio2", 3}, {"radio1_client", 4}, {"radio2_client", 5}}}};
  httplib::Result added = client->Post("/api/settings/access-points", headers(session), form.dump(), "application/json");
  ASSERT_TRUE(added);
  ASSERT_EQ(added->status, 201) << added->body << console.log();
  e2e::AgentTree agent(db, e2e::Access::kServer);
  agent.daemon_cycles(1);
  json overview = body_json(client->Get("/api/overview", headers(session)));
  ASSERT_EQ(overview["access_points"].size(), 1u) << overview.dump();
  EXPECT_EQ(overview["access_points"][0]["clients"], 5) << agent.out() << agent.err();
  EXPECT_EQ(overview["access_points"][0]["levels"][4]["desired"], 5);
  json thresholds{{"rssi", -75}, {"snr", 15}, {"window_length", 10}, {"window_count", 4}, {"consecutive_count", 3}};
  EXPECT_EQ(client->Put("/api/settings/thresholds", headers(session), thresholds.dump(), "application/json")->status, 200);
  EXPECT_EQ(db.scalar("SELECT rssithreshold FROM configuration"), "-75");
}

}  // namespace
