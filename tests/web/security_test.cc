// The gate in front of every page and action: no session, no CSRF token,
// failed logins, and the session's cookie.
#include <gtest/gtest.h>


#include "tests/support/database.h"
#include "tests/web/console_process.h"

namespace {

using namespace std::chrono_literals;
using webtest::body_json;
using webtest::headers;
using webtest::json;

struct Route {
  const char* method;
  const char* path;
};
// Every API route, with a body where it takes one.
const Route kApiRoutes[] = {
    {"GET", "/api/session"},
    {"POST", "/api/logout"},
    {"GET", "/api/overview"},
    {"GET", "/api/clients"},
    {"GET", "/api/clients/00:1A:2B:3C:4D:5E/history?range=day"},
    {"GET", "/api/alerts"},
    {"POST", "/api/alerts/acknowledge"},
    {"POST", "/api/alerts/clear"},
    {"POST", "/api/alerts/delete"},
    {"GET", "/api/settings/access-points"},
    {"POST", "/api/settings/access-points"},
    {"PUT", "/api/settings/access-points/00:3A:99:A1:00:03"},
    {"DELETE", "/api/settings/access-points/00:3A:99:A1:00:03"},
    {"POST", "/api/settings/probe"},
    {"GET", "/api/settings/thresholds"},
    {"PUT", "/api/settings/thresholds"},
    {"GET", "/api/settings/mail"},
    {"PUT", "/api/settings/mail"},
    {"POST", "/api/settings/mail/test"},
};

const json kAlertKey{{"kind_id", 1001}, {"station_mac", "00:1A:2B:3C:4D:5E"}, {"ap_mac", "00:3A:99:A1:00:03"}};
const json kThresholds{{"rssi", -60}, {"snr", 20}, {"window_length", 5}, {"window_count", 2}, {"consecutive_count", 2}};
const json kAp{{"mac", "00:3A:99:A1:00:03"}, {"address", "10.9.9.9"}, {"snmp", {{"version", "2c"}, {"community", "c"}}}};

// A valid body for each change, so that only the gate can refuse it.
json body_for(const Route& route) {
  std::string path = route.path;
  if (path.find("/api/alerts/") == 0) return kAlertKey;
  if (path == "/api/settings/thresholds") return kThresholds;
  if (path.find("/api/settings/access-points") == 0) return kAp;
  if (path == "/api/settings/probe") return json{{"address", "127.0.0.1:9"}, {"snmp", {{"version", "2c"}, {"community", "c"}}}};
  if (path == "/api/settings/mail") return json{{"to", "ops@site.test"}, {"server", "127.0.0.1"}, {"port", 9}};
  return json::object();
}

httplib::Result request(httplib::Client& client, const Route& route, const httplib::Headers& list) {
  std::string method = route.method;
  std::string body = body_for(route).dump();
  if (method == "GET") return client.Get(route.path, list);
  if (method == "POST") return client.Post(route.path, list, body, "application/json");
  if (method == "PUT") return client.Put(route.path, list, body, "application/json");
  return client.Delete(route.path, list, body, "application/json");
}

class ConsoleGate : public testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_unique<webtest::ConsoleProcess>(qtest::agent_env_embedded(db_));
    client_ = console_->client();
    db_.exec("INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity) "
             "VALUES ('00:3A:99:A1:00:03', '10.0.0.2', 1, 'public')");
    db_.exec("INSERT INTO alerts (stationmacaddress, apmacaddress, alertid, alerttimestamp, acknowledge, emailed, "
             "cleared) VALUES ('00:1A:2B:3C:4D:5E', '00:3A:99:A1:00:03', 1001, 1000, 0, 0, 0)");
  }

  // Nothing a refused request could have changed has changed.
  void expect_unchanged() {
    EXPECT_EQ(db_.scalar("SELECT apipaddress FROM accesspoints"), "10.0.0.2");
    EXPECT_EQ(db_.scalar("SELECT acknowledge + cleared FROM alerts"), "0");
    EXPECT_EQ(db_.scalar("SELECT rssithreshold FROM configuration"), "-80");
    EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM mail_settings"), "0");
  }

  qtest::TestDatabase db_;
  std::unique_ptr<webtest::ConsoleProcess> console_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ConsoleGate, EveryRouteAndPageWithoutASessionIsRefused) {
  for (const Route& route : kApiRoutes) {
    for (const httplib::Headers& list : {httplib::Headers{}, httplib::Headers{{"Cookie", "quorvane_session=forged"}}}) {
      httplib::Result result = request(*client_, route, list);
      ASSERT_TRUE(result) << route.path;
      EXPECT_EQ(result->status, 401) << route.method << " " << route.path;
      EXPECT_EQ(body_json(result)["error"], "login required");
    }
  }
  // Pages send the browser to the login page; the login page and its
  // assets are open.
  // The login page is told where to return. The server sends the page as
  // one percent-encoded value (%2Fclient.html%3Fmac%3D00%253A...); this
  // client decodes a Location header once, so it reads one level less.
  const std::pair<const char*, const char*> pages[] = {
      {"/", "/login.html?next=/"},
      {"/index.html", "/login.html?next=/index.html"},
      {"/clients.html", "/login.html?next=/clients.html"},
      {"/client.html?mac=00:1A:2B:3C:4D:5E", "/login.html?next=/client.html?mac=00%3A1A%3A2B%3A3C%3A4D%3A5E"},
      {"/alerts.html?status=all", "/login.html?next=/alerts.html?status=all"},
      {"/settings.html", "/login.html?next=/settings.html"}};
  for (const auto& [page, location] : pages) {
    httplib::Result result = client_->Get(page);
    ASSERT_TRUE(result) << page;
    EXPECT_EQ(result->status, 303) << page;
    EXPECT_EQ(result->get_header_value("Location"), location) << page;
  }
  httplib::Result login_page = client_->Get("/login.html");
  ASSERT_TRUE(login_page);
  EXPECT_EQ(login_page->status, 200);
  httplib::Result metrics = client_->Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 401);
  EXPECT_NE(metrics->get_header_value("WWW-Authenticate").find("Basic"), std::string::npos);
  expect_unchanged();
}

TEST_F(ConsoleGate, ChangesWithoutTheCsrfTokenAreRefused) {
  webtest::Session session = webtest::login(*client_);
  webtest::Session other = webtest::login(*client_);
  ASSERT_NE(session.csrf, other.csrf);
  for (const Route& route : kApiRoutes) {
    if (std::string(route.method) == "GET") continue;
    for (const std::string& token : {std::string(), std::string("0"), other.csrf, session.csrf + "0"}) {
      httplib::Headers list{{"Cookie", session.cookie}};
      if (!token.empty()) list.emplace("X-CSRF-Token", token);
      httplib::Result result = request(*client_, route, list);
      ASSERT_TRUE(result) << route.path;
      EXPECT_EQ(result->status, 403) << route.method << " " << route.path << " token " << token;
    }
  }
  expect_unchanged();
  // With the token the same change goes through; a form-encoded body does
  // not, whatever its token.
  httplib::Result form = client_->Put("/api/settings/thresholds", headers(session), "rssi=-60",
                                      "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 415);
  expect_unchanged();
  httplib::Result ok = client_->Put("/api/settings/thresholds", headers(session), kThresholds.dump(), "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(db_.scalar("SELECT rssithreshold FROM configuration"), "-60");
}

TEST_F(ConsoleGate, SessionCookieIsHttpOnlyStrictAndEndsAtLogout) {
  json credentials{{"user", webtest::kUser}, {"password", webtest::kPassword}};
  httplib::Result result = client_->Post("/api/login", credentials.dump(), "application/json");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  std::string cookie = result->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("Path=/"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "plain HTTP: " << cookie;
  webtest::Session session{cookie.substr(0, cookie.find(';')), body_json(result)["csrf_token"]};
  EXPECT_EQ(body_json(client_->Get("/api/session", headers(session)))["csrf_token"], session.csrf);
  httplib::Result out = client_->Post("/api/logout", headers(session), "", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(client_->Get("/api/overview", headers(session))->status, 401);
  // A login form posted from another site arrives form-encoded: refused.
  httplib::Result cross = client_->Post("/api/login", "user=admin&password=x", "application/x-www-form-urlencoded");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 415);
}

TEST_F(ConsoleGate, FailedLoginsSlowFurtherAttempts) {
  // The waits themselves, their doubling and their end are the brake's own
  // test (units_test.cc, on a clock it moves); here, that logins go through it.
  auto attempt = [&](const std::string& user, const std::string& password) {
    json credentials{{"user", user}, {"password", password}};
    return client_->Post("/api/login", credentials.dump(), "application/json");
  };
  // A wrong user with the right password is as wrong as the reverse.
  EXPECT_EQ(attempt("root", webtest::kPassword)->status, 401);
  // A success forgets that failure: three more are free, not two.
  EXPECT_EQ(attempt(webtest::kUser, webtest::kPassword)->status, 200);
  for (int i = 0; i < 3; ++i) {
    httplib::Result wrong = attempt(webtest::kUser, "wrong-" + std::to_string(i));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_EQ(body_json(wrong)["error"], "wrong user or password");
  }
  // Now even the right password waits.
  httplib::Result slowed = attempt(webtest::kUser, webtest::kPassword);
  ASSERT_TRUE(slowed);
  EXPECT_EQ(slowed->status, 429);
  long wait = std::stol(slowed->get_header_value("Retry-After"));
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, 2);
}

}  // namespace
