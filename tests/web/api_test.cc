// The console's JSON interface through a real HTTP client, against the real
// console over a real embedded database that the real agent fills from
// simulated access points while the console runs.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/agent_tree.h"
#include "tests/support/database.h"
#include "tests/support/snmpsim.h"
#include "tests/web/console_process.h"

namespace {

using namespace std::chrono_literals;
using webtest::body_json;
using webtest::headers;
using webtest::json;

constexpr const char kAp1Mac[] = "00:3A:99:A1:00:03";
constexpr const char kHostileMac[] = "00:3A:99:A9:00:03";
// Secrets of the inventory and of the forms below: no answer may hold them.
constexpr const char kCommunity[] = "public";
constexpr const char kAuthPhrase[] = "shaaes-auth-phrase";
constexpr const char kPrivPhrase[] = "shaaes-priv-phrase";
constexpr const char kFormAuthPhrase[] = "form-auth-phrase-77";
constexpr const char kFormPrivPhrase[] = "form-priv-phrase-88";
constexpr const char kFormCommunity[] = "form-community-99";

// One world for the whole suite: two access points (ap1 over v2c, one with
// hostile client names over v3), two agent cycles, one console. The suite
// runs in one process (its world takes most of its time); a test that
// changes the world undoes its change when it ends, also when a failed
// assertion ends it early, so that every test sees the same world whatever
// ran before it.
class ConsoleApi : public testing::Test {
 protected:
  // A throw from building the world is caught and its message kept, so that SetUp can fail each
  // test with that message instead of the suite aborting before any test runs.
  static void SetUpTestSuite() {
    // A failure here must fail every test, not skip it.
    try {
      make_world();
    } catch (const std::exception& error) {
      setup_error_ = error.what();
    }
  }
  // The world is built in a fixed order: database, both simulators, the inventory rows that point
  // at the simulators' addresses, the configuration change, the console, and only then the agent's
  // two cycles, so that the console is already serving while the agent writes. The overview and
  // metrics snapshots come last.
  static void make_world() {
    db_ = new qtest::TestDatabase();
    qtest::SnmpSimOptions v2c;
    // One simulator answers two communities. "public" serves the full ap1 data, and
    // "radio2-missing" serves a variant without radio 2, which the probe test uses to check a
    // partial power table.
    v2c.communities = {{kCommunity, qtest::snmpsim_data_file("ap1.snmprec")},
                       {"radio2-missing", qtest::snmpsim_data_file("ap-radio2-missing.snmprec")}};
    ap1_ = new qtest::SnmpSim(v2c);
    qtest::SnmpSimOptions v3;
    // The same data file is served to the v3 user and under a community. The probe tests expect
    // this access point to report kHostileMac as its interface MAC.
    v3.communities = {{"probe", qtest::snmpsim_data_file("ap-console-texts.snmprec")}};
    v3.v3_data_file = qtest::snmpsim_data_file("ap-console-texts.snmprec");
    // The user's protocols and phrases must match the inventory entry below and the v3 probe
    // forms. A probe only succeeds when all of them agree.
    v3.v3_users = {{"shaaes", "SHA", kAuthPhrase, "AES", kPrivPhrase}};
    hostile_ = new qtest::SnmpSim(v3);

    e2e::InventoryAp ap1;
    ap1.mac = kAp1Mac;
    ap1.address = ap1_->address();
    // The overview test reads this 6 back as the desired radio1_cck level, next to the level the
    // agent read from the access point.
    ap1.levels[0] = 6;  // differs from the level in effect, 1
    e2e::add_to_inventory(*db_, ap1);
    e2e::InventoryAp hostile;
    hostile.mac = kHostileMac;
    hostile.address = hostile_->address();
    hostile.version = 3;
    // The v3 entry carries no community; its credentials are the user, level, protocols and
    // phrases below.
    hostile.community = "";
    hostile.user = "shaaes";
    hostile.level = 3;
    hostile.authprot = 2;
    hostile.authpass = kAuthPhrase;
    hostile.privprot = 2;
    hostile.privpass = kPrivPhrase;
    e2e::add_to_inventory(*db_, hostile);
    // One weak reading raises the alerts at once.
    db_->exec("UPDATE configuration SET windowcount = 1, consecutivecount = 1");

    // The console is started over the embedded database before the agent exists, so the reader
    // below can hit it while the agent's workers write to the same file.
    console_ = new webtest::ConsoleProcess(qtest::agent_env_embedded(*db_));
    // The console answers while the agent's workers write the same file.
    std::atomic<bool> cycling{true};
    std::atomic<int> answered{0}, failed{0};
    // The reader has its own client and login. It polls /api/overview every 100 ms until
    // daemon_cycles returns, counting each answer as 200 or as a failure, where no answer at all
    // also counts as a failure.
    std::thread reader([&] {
      auto client = console_->client();
      webtest::Session session = webtest::login(*client);
      while (cycling) {
        httplib::Result result = client->Get("/api/overview", headers(session));
        (result && result->status == 200 ? answered : failed)++;
        std::this_thread::sleep_for(100ms);
      }
    });
    // The agent is created only after the reader started, so every write of both cycles happens
    // while the console is being queried.
    agent_ = new e2e::AgentTree(*db_, e2e::Access::kEmbedded);
    agent_->daemon_cycles(2);
    cycling = false;
    // The lambda captures these locals by reference, so it must be joined before make_world
    // returns and they go out of scope.
    reader.join();
    concurrent_answers_ = answered;
    concurrent_failures_ = failed;

    // The overview and the metrics as they stand right after the cycles: the
    // clients and access points they show as current age out after a few
    // minutes, and the suite may take longer than that to reach them.
    auto client = console_->client();
    webtest::Session session = webtest::login(*client);
    // The snapshot is taken right after the cycles. Tests that need current clients or access
    // points read this copy rather than a fresh overview that may have aged out.
    overview_after_cycles_ = body_json(client->Get("/api/overview", headers(session)));
    // If /metrics gives no answer, the snapshot keeps status 0, and the metrics test then fails on
    // its status check rather than on an empty body.
    if (httplib::Result metrics = client->Get("/metrics", headers(session))) {
      metrics_after_cycles_ = {metrics->status, metrics->get_header_value("Content-Type"), metrics->body};
    }
  }

  // The database goes last, since the console and the agent were built over it. Any pointer still
  // null because make_world threw partway is deleted as a no-op.
  static void TearDownTestSuite() {
    delete console_;
    delete agent_;
    delete hostile_;
    delete ap1_;
    delete db_;
  }

  // The assertion ends every test at once when the world could not be built. Each test then gets
  // its own client and a fresh login.
  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    client_ = console_->client();
    session_ = webtest::login(*client_);
  }
  // Undo steps run newest first, so a later change that depends on an earlier one is rolled back
  // before it. This keeps the shared world the same for whatever test comes next.
  void TearDown() override {
    for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) (*undo)();
  }
  // The access point this test adds is gone when it ends.
  void remove_at_end(const std::string& mac) {
    undo_.push_back([mac] {
      db_->exec("DELETE FROM txlevels WHERE apmacaddress = '" + mac + "'");
      db_->exec("DELETE FROM monitoronly WHERE apmacaddress = '" + mac + "'");
      db_->exec("DELETE FROM levelrequests WHERE apmacaddress = '" + mac + "'");
      db_->exec("DELETE FROM accesspoints WHERE apmacaddress = '" + mac + "'");
    });
  }

  // Anything but a 200 is a non-fatal failure that logs the path and body. The parsed body is
  // still returned, so the caller carries on and reports its own, more specific failures.
  json get(const std::string& path) {
    httplib::Result result = client_->Get(path.c_str(), headers(session_));
    EXPECT_TRUE(result && result->status == 200) << path << ": " << (result ? result->body : "no answer");
    return body_json(result);
  }
  // With with_csrf false the headers are built without the CSRF token, which the apply-now test
  // uses to expect a 403. Any method other than POST or PUT is sent as DELETE, with the body
  // attached.
  httplib::Result send(const std::string& method, const std::string& path, const json& body,
                       bool with_csrf = true) {
    httplib::Headers list = headers(session_, with_csrf);
    if (method == "POST") return client_->Post(path.c_str(), list, body.dump(), "application/json");
    if (method == "PUT") return client_->Put(path.c_str(), list, body.dump(), "application/json");
    return client_->Delete(path.c_str(), list, body.dump(), "application/json");
  }

  // Returns a copy of the first element whose key equals value, or a JSON null when none does.
  // Callers check is_null or read fields of it, which then yield nulls that fail their
  // comparisons.
  static json find_by(const json& list, const char* key, const std::string& value) {
    for (const json& item : list) {
      if (item.contains(key) && item[key] == value) return item;
    }
    return nullptr;
  }

  // The world's shared objects are created once in make_world, read by every test, and freed in
  // TearDownTestSuite.
  static qtest::TestDatabase* db_;
  static qtest::SnmpSim* ap1_;
  static qtest::SnmpSim* hostile_;
  static webtest::ConsoleProcess* console_;
  static e2e::AgentTree* agent_;
  // These are the reader thread's tallies during the agent's cycles, checked by
  // AnswersWhileTheAgentWritesTheSameFile.
  static int concurrent_answers_, concurrent_failures_;
  static json overview_after_cycles_;
  // The /metrics answer is kept as plain values, so a test can read the post-cycle snapshot
  // without holding a client result between tests.
  struct Answer {
    int status = 0;
    std::string content_type;
    std::string body;
  };
  static Answer metrics_after_cycles_;
  static std::string setup_error_;
  // Per-test client and session: SetUp sets them, and get and send use them.
  std::unique_ptr<httplib::Client> client_;
  webtest::Session session_;
  // Rollback steps of the current test, which TearDown runs and which end with the test's fixture
  // object.
  std::vector<std::function<void()>> undo_;
};

// Each static stays null or empty until make_world fills it. If setup failed, SetUp's assertion
// keeps tests from reaching the null pointers.
qtest::TestDatabase* ConsoleApi::db_ = nullptr;
qtest::SnmpSim* ConsoleApi::ap1_ = nullptr;
qtest::SnmpSim* ConsoleApi::hostile_ = nullptr;
webtest::ConsoleProcess* ConsoleApi::console_ = nullptr;
e2e::AgentTree* ConsoleApi::agent_ = nullptr;
int ConsoleApi::concurrent_answers_ = 0;
int ConsoleApi::concurrent_failures_ = 0;
json ConsoleApi::overview_after_cycles_;
ConsoleApi::Answer ConsoleApi::metrics_after_cycles_;
std::string ConsoleApi::setup_error_;

// At least one overview answered during the cycles and none failed. The agent printed no "Error",
// and the agent filled a model for both inventory access points.
TEST_F(ConsoleApi, AnswersWhileTheAgentWritesTheSameFile) {
  EXPECT_GT(concurrent_answers_, 0);
  EXPECT_EQ(concurrent_failures_, 0) << console_->log();
  EXPECT_EQ(agent_->out().find("Error"), std::string::npos) << agent_->out() << agent_->err();
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM accesspoints WHERE model IS NOT NULL"), "2");
}

// The test works on the snapshot taken after the cycles, since the clients and access points it
// shows as current may have aged out by the time this runs.
TEST_F(ConsoleApi, OverviewShowsBothAccessPointsLevelsClientsAndAlerts) {
  json overview = overview_after_cycles_;
  ASSERT_EQ(overview["access_points"].size(), 2u) << overview.dump();
  json ap1 = find_by(overview["access_points"], "mac", kAp1Mac);
  ASSERT_FALSE(ap1.is_null());
  EXPECT_EQ(ap1["address"], ap1_->address());
  EXPECT_EQ(ap1["firmware"], "12.4(25d)JA1");
  EXPECT_EQ(ap1["uptime_seconds"], 1234567);
  EXPECT_EQ(ap1["timeouts"], 0);
  EXPECT_EQ(ap1["up"], true);
  EXPECT_EQ(ap1["polled"], true);
  EXPECT_EQ(ap1["clients"], 5);
  EXPECT_EQ(ap1["radios"][0]["channel"], 6);
  EXPECT_EQ(ap1["radios"][1]["mac"], "00:3A:99:A1:00:02");
  // Desired radio 1 CCK level 6 next to the 3 the access point reports.
  EXPECT_EQ(ap1["levels"][0]["name"], "radio1_cck");
  EXPECT_EQ(ap1["levels"][0]["desired"], 6);
  EXPECT_EQ(ap1["levels"][0]["in_effect"], 1);
  // The console reports its own time, so the check compares like with like: the last answer must
  // be at most 60 seconds before it.
  int64_t now = overview["now"].get<int64_t>();
  EXPECT_LE(now - ap1["last_answer"].get<int64_t>(), 60);

  // Client counts come per access point, radio and SSID. Summing every row for ap1 must give the 5
  // clients its entry reports.
  int counted = 0;
  for (const json& count : overview["client_counts"]) {
    if (count["ap_mac"] == kAp1Mac) counted += count["clients"].get<int>();
  }
  EXPECT_EQ(counted, 5);
  // This keeps the last row that matches ap1, radio 2 and SSID "lab". The assertion below needs
  // such a row to exist.
  json lab_radio2;
  for (const json& count : overview["client_counts"]) {
    if (count["ap_mac"] == kAp1Mac && count["radio"] == 2 && count["ssid"] == "lab") lab_radio2 = count;
  }
  ASSERT_FALSE(lab_radio2.is_null()) << overview["client_counts"].dump();
  EXPECT_EQ(lab_radio2["clients"], 1);

  // phone-2 (-85 dBm, 5 dB) is weak: both its signal rules fired.
  std::set<std::string> kinds;
  // A set keeps each alert kind once, however many open alerts of that kind the phone has.
  for (const json& alert : overview["open_alerts"]) {
    if (alert["station_mac"] == "00:1A:2B:3C:4D:60") kinds.insert(alert["kind"].get<std::string>());
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"weak signal in a row", "weak signal in a window", "poor SNR in a row",
                                          "poor SNR in a window"}));
}

// Without a filter both access points' clients are listed, 10 in all. Each neighbouring pair must
// be non-increasing in RSSI for the descending sort to hold.
TEST_F(ConsoleApi, ClientsSortAndFilter) {
  json all = get("/api/clients?sort=rssi&order=desc");
  ASSERT_EQ(all["clients"].size(), 10u) << all.dump();
  for (size_t i = 1; i < all["clients"].size(); ++i) {
    EXPECT_GE(all["clients"][i - 1]["rssi"].get<int>(), all["clients"][i]["rssi"].get<int>());
  }
  json phone = find_by(all["clients"], "mac", "00:1A:2B:3C:4D:60");
  EXPECT_EQ(phone["name"], "phone-2");
  EXPECT_EQ(phone["ip"], "192.168.100.22");
  EXPECT_EQ(phone["ssid"], "guest");
  EXPECT_EQ(phone["radio"], 1);
  // Reported as 11 (units of 500 kb/s): 5.5 Mb/s, where the stored datarate is 5.
  EXPECT_EQ(phone["rate"], 5.5);
  EXPECT_EQ(phone["retries"], 80);
  EXPECT_EQ(phone["weak_rssi"], true);
  EXPECT_EQ(phone["weak_snr"], true);
  EXPECT_EQ(phone["current"], true);

  // Each query string is paired with the number of clients it must return. The lowercase MAC must
  // match the stored uppercase one, and a filter that matches nothing gives an empty list, not an
  // error.
  struct Case {
    std::string query;
    size_t expected;
  } cases[] = {{"ssid=lab", 3},
               {"ssid=guest", 2},
               {std::string("ap=") + kAp1Mac, 5},
               {"ap=00:3a:99:a1:00:03", 5},  // any case
               {"weak=1", 2},
               {"weak=1&ssid=lab", 0},
               {"ssid=nothing", 0}};
  for (const Case& c : cases) {
    json result = get("/api/clients?" + c.query);
    EXPECT_EQ(result["clients"].size(), c.expected) << c.query;
  }
  // The ap filter keeps ap1's five clients, and sort=name without an order gives the ascending
  // order expected below.
  json by_name = get("/api/clients?sort=name&ap=" + std::string(kAp1Mac));
  std::vector<std::string> names;
  for (const json& client : by_name["clients"]) names.push_back(client["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"camera-5", "laptop-1", "phone-2", "printer-2", "tablet-4"}));

  // Unknown sort keys, unknown orders and malformed MACs are refused with 400 rather than ignored.
  for (const char* bad : {"sort=evil", "order=sideways", "ap=not-a-mac"}) {
    httplib::Result result = client_->Get((std::string("/api/clients?") + bad).c_str(), headers(session_));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400) << bad;
  }
}

// Client names from an access point and SSIDs are stored as the access
// point sent them (up to a zero byte) and come back as JSON text.
TEST_F(ConsoleApi, HostileClientNamesComeBackAsStoredText) {
  // The v3 access point's five clients all share one SSID holding a quote, a backslash, the letter
  // n and a real line feed. Each must come back exactly so.
  json clients = get(std::string("/api/clients?ap=") + kHostileMac);
  ASSERT_EQ(clients["clients"].size(), 5u) << clients.dump();
  // Names are keyed by MAC, so each hostile name is checked regardless of the order the list comes
  // in.
  std::map<std::string, std::string> by_mac;
  for (const json& client : clients["clients"]) {
    by_mac[client["mac"]] = client["name"];
    EXPECT_EQ(client["ssid"], "we\"b\\n\nx");
  }
  EXPECT_EQ(by_mac["00:1A:2B:3C:47:00"], "\"dq\" 'sq' <script>alert(1)</script>");
  EXPECT_EQ(by_mac["00:1A:2B:3C:47:01"], "line one\r\nline two");
  // Not UTF-8: each byte is the character of its code.
  EXPECT_EQ(by_mac["00:1A:2B:3C:47:02"], "caf\u00e9 \u00ff\u00fe latin");
  EXPECT_EQ(by_mac["00:1A:2B:3C:47:03"], "caf\u00e9 utf8");
  EXPECT_EQ(by_mac["00:1A:2B:3C:47:04"], "before zero");
  // Stored byte for byte.
  EXPECT_EQ(db_->scalar("SELECT clientname FROM clients WHERE clientmacaddress = '00:1A:2B:3C:47:02'"),
            "caf\xe9 \xff\xfe latin");
  // The raw answer is JSON with the markup escaped as text, never as markup
  // that a page would run: the answer's type is JSON.
  httplib::Result raw = client_->Get((std::string("/api/clients?ap=") + kHostileMac).c_str(), headers(session_));
  // The raw request checks what get() hides: the response headers and the escaped text of the
  // body.
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(raw->get_header_value("X-Content-Type-Options"), "nosniff");
  // The carriage return and line feed in the name must appear as JSON escapes in the raw body, not
  // as raw control characters.
  EXPECT_NE(raw->body.find("line one\\r\\nline two"), std::string::npos);
}

// The zero byte is added as std::string(1, '\0') because a string literal would end there. The
// form then carries bytes after it, and the console must stop at it.
TEST_F(ConsoleApi, HostileFormInputIsStoredAsGivenAndReturnedAsText) {
  const std::string hostile_user = std::string("u\"'<script>x</script>\r\n\xc3\xa9") + std::string(1, '\0') + "tail";
  json form{{"mac", "02:00:00:00:0A:01"},
            {"address", "127.0.0.1:9"},
            {"snmp",
             {{"version", "3"},
              {"user", hostile_user},
              {"level", 2},
              {"auth_protocol", "MD5"},
              {"auth_passphrase", "a'b\"c<d>\r\n\xc3\xa9-phrase"}}}};
  // This is registered before the POST, so the access point is removed even if an assertion below
  // ends the test.
  remove_at_end("02:00:00:00:0A:01");
  httplib::Result added = send("POST", "/api/settings/access-points", form);
  ASSERT_TRUE(added);
  ASSERT_EQ(added->status, 201) << added->body;
  const std::string stored_user = "u\"'<script>x</script>\r\n\xc3\xa9";  // ends at the zero byte
  // The created entry, the stored column and the later listing all hold the name cut at its zero
  // byte. The passphrase, which has no zero byte, is stored whole.
  EXPECT_EQ(body_json(added)["snmp"]["user"], stored_user);
  EXPECT_EQ(db_->scalar("SELECT snmpv3username FROM accesspoints WHERE apmacaddress = '02:00:00:00:0A:01'"),
            stored_user);
  EXPECT_EQ(db_->scalar("SELECT snmpv3authpassphrase FROM accesspoints WHERE apmacaddress = '02:00:00:00:0A:01'"),
            "a'b\"c<d>\r\n\xc3\xa9-phrase");
  json listed = find_by(get("/api/settings/access-points")["access_points"], "mac", "02:00:00:00:0A:01");
  EXPECT_EQ(listed["snmp"]["user"], stored_user);
  // The test deletes its entry itself and expects 204. The undo step registered above then finds
  // nothing left, which is harmless.
  EXPECT_EQ(send("DELETE", "/api/settings/access-points/02:00:00:00:0A:01", json::object())->status, 204);
}

// Each case is a form that must be refused with 400. The answer's "fields" object must name the
// case's field, with dotted paths for nested ones, and the message must contain the given part.
TEST_F(ConsoleApi, SettingsCheckInputWithClearMessages) {
  struct Case {
    json form;
    std::string field;
    std::string message_part;
  };
  remove_at_end("02:00:00:00:0B:01");  // should one be let through
  // The first case gives ap1's MAC with dashes, and the expected message contains the colon form.
  // A refused SHA passphrase of 7 characters checks the limit of at least 8.
  const Case cases[] = {
      {{{"mac", "00-3A-99-A1-00-03"}, {"address", "10.0.0.2"}, {"snmp", {{"version", "2c"}, {"community", "x"}}}},
       "mac", "00:3A:99:A1:00:03"},
      {{{"mac", "02:00:00:00:0B:01"}, {"address", "10.0.0.256"}, {"snmp", {{"version", "2c"}, {"community", "x"}}}},
       "address", "IPv4"},
      {{{"mac", "02:00:00:00:0B:01"}, {"address", "10.0.0.2:70000"}, {"snmp", {{"version", "2c"}, {"community", "x"}}}},
       "address", "port"},
      {{{"mac", "02:00:00:00:0B:01"}, {"address", "10.0.0.2"}, {"snmp", {{"version", "2c"}, {"community", ""}}}},
       "snmp.community", "1 to 99"},
      {{{"mac", "02:00:00:00:0B:01"},
        {"address", "10.0.0.2"},
        {"snmp", {{"version", "3"}, {"user", "u"}, {"level", 2}, {"auth_protocol", "SHA"}, {"auth_passphrase", "1234567"}}}},
       "snmp.auth_passphrase", "at least 8"},
      {{{"mac", "02:00:00:00:0B:01"},
        {"address", "10.0.0.2"},
        {"snmp", {{"version", "3"}, {"user", "u"}, {"level", 3}, {"auth_protocol", "SHA"},
                  {"auth_passphrase", "12345678"}, {"priv_protocol", "RC4"}, {"priv_passphrase", "12345678"}}}},
       "snmp.priv_protocol", "DES or AES"},
      {{{"mac", "02:00:00:00:0B:01"}, {"address", "10.0.0.2"}, {"snmp", {{"version", "1"}}}},
       "snmp.version", "2c or 3"},
      // 2^32 + 1 would be 1 if cut to 32 bits.
      {{{"mac", "02:00:00:00:0B:01"}, {"address", "10.0.0.2"}, {"snmp", {{"version", "3"}, {"user", "u"}, {"level", 4294967297LL}}}},
       "snmp.level", "1 (no authentication)"},
      {{{"mac", "02:00:00:00:0B:01"},
        {"address", "10.0.0.2"},
        {"snmp", {{"version", "2c"}, {"community", "x"}}},
        {"desired_levels", {{"radio1_cck", 0}, {"radio1_ofdm", 1}, {"radio2", 1}, {"radio1_client", 1}, {"radio2_client", 1}}}},
       "desired_levels.radio1_cck", "1 to 8"},
      {{{"mac", "02:00:00:00:0B:01"},
        {"address", "10.0.0.2"},
        {"snmp", {{"version", "2c"}, {"community", "x"}}},
        {"desired_levels", {{"radio1_cck", 1}, {"radio1_ofdm", 9}, {"radio2", 1}, {"radio1_client", 1}, {"radio2_client", 1}}}},
       "desired_levels.radio1_ofdm", "1 to 8"},
  };
  // The field assertion is fatal, so the first case whose answer lacks its field stops the loop
  // and the remaining cases are not tried.
  for (const Case& c : cases) {
    httplib::Result result = send("POST", "/api/settings/access-points", c.form);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400) << c.form.dump();
    json body = body_json(result);
    ASSERT_TRUE(body["fields"].contains(c.field)) << body.dump();
    EXPECT_NE(body["fields"][c.field].get<std::string>().find(c.message_part), std::string::npos) << body.dump();
  }
  // None of the refused forms stored anything under the MAC most of them use.
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM accesspoints WHERE apmacaddress = '02:00:00:00:0B:01'"), "0");
  // The key exists already.
  json duplicate{{"mac", kAp1Mac}, {"address", "10.0.0.2"}, {"snmp", {{"version", "2c"}, {"community", "x"}}}};
  // A POST for a MAC already in the inventory is a conflict, 409, not a validation error.
  EXPECT_EQ(send("POST", "/api/settings/access-points", duplicate)->status, 409);
}

// The access point is created with every v3 secret and five desired levels. The edits below then
// change the protocols and levels while leaving the passphrases empty or absent.
TEST_F(ConsoleApi, EditKeepsStoredSecretsWhenLeftEmptyAndDesiredLevelsFollow) {
  json form{{"mac", "02:00:00:00:0C:01"},
            {"address", "10.0.0.9"},
            {"snmp",
             {{"version", "3"}, {"user", "monitor"}, {"level", 3}, {"auth_protocol", "SHA"},
              {"auth_passphrase", kFormAuthPhrase}, {"priv_protocol", "AES"}, {"priv_passphrase", kFormPrivPhrase}}},
            {"desired_levels", {{"radio1_cck", 1}, {"radio1_ofdm", 2}, {"radio2", 3}, {"radio1_client", 4}, {"radio2_client", 5}}}};
  remove_at_end("02:00:00:00:0C:01");
  ASSERT_EQ(send("POST", "/api/settings/access-points", form)->status, 201);
  json edit{{"address", "10.0.0.10"},
            {"snmp", {{"version", "3"}, {"user", "monitor2"}, {"level", 3}, {"auth_protocol", "MD5"},
                      {"auth_passphrase", ""}, {"priv_protocol", "DES"}}},
            {"desired_levels", {{"radio1_cck", 8}, {"radio1_ofdm", 7}, {"radio2", 6}, {"radio1_client", 5}, {"radio2_client", 4}}}};
  // A stored secret goes only to the address it was stored for: with a new
  // address, the pass phrases left empty must be typed again.
  httplib::Result moved = send("PUT", "/api/settings/access-points/02:00:00:00:0c:01", edit);
  // The path gives the MAC in lowercase, and it still matches the stored uppercase entry. The new
  // address with an empty auth phrase and an absent priv phrase yields exactly two field errors.
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->status, 400) << moved->body;
  json fields = body_json(moved)["fields"];
  EXPECT_EQ(fields.size(), 2u) << fields.dump();
  for (const char* field : {"snmp.auth_passphrase", "snmp.priv_passphrase"}) {
    EXPECT_NE(fields.value(field, "").find("the address changed"), std::string::npos) << fields.dump();
  }
  // The refused edit changed nothing: the stored address is still the one from creation.
  EXPECT_EQ(db_->scalar("SELECT apipaddress FROM accesspoints WHERE apmacaddress = '02:00:00:00:0C:01'"), "10.0.0.9");
  // With the stored address back, the same empty and absent passphrases now mean keeping the
  // stored ones, so the edit is accepted.
  edit["address"] = "10.0.0.9";
  httplib::Result edited = send("PUT", "/api/settings/access-points/02:00:00:00:0c:01", edit);
  ASSERT_TRUE(edited);
  ASSERT_EQ(edited->status, 200) << edited->body;
  // The join needs the txlevels row, so a single row also shows that the desired levels kept
  // theirs. The protocol columns hold what the console stores for MD5 and DES, while both
  // passphrases are the ones from creation.
  qtest::Rows row = db_->query(
      "SELECT apipaddress, snmpv3username, snmpv3authprot, snmpv3authpassphrase, snmpv3privprot, "
      "snmpv3privpassphrase, setradio1ccktxlevel, setradio2clienttxlevel FROM accesspoints a "
      "JOIN txlevels t ON t.apmacaddress = a.apmacaddress WHERE a.apmacaddress = '02:00:00:00:0C:01'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], "10.0.0.9");
  EXPECT_EQ(row[0][1], "monitor2");
  EXPECT_EQ(row[0][2], "1");
  EXPECT_EQ(row[0][3], kFormAuthPhrase);
  EXPECT_EQ(row[0][4], "1");
  EXPECT_EQ(row[0][5], kFormPrivPhrase);
  // The new desired levels replaced the old ones: radio1_cck went from 1 to 8 and radio2_client
  // from 5 to 4.
  EXPECT_EQ(row[0][6], "8");
  EXPECT_EQ(row[0][7], "4");
  // Switching to v2c (and to a new address) needs a community, since none is stored.
  json to_v2c{{"address", "10.0.0.10"}, {"snmp", {{"version", "2c"}}}};
  // A move to v2c at a new address without a community is refused, since the entry has no stored
  // community to keep.
  EXPECT_EQ(send("PUT", "/api/settings/access-points/02:00:00:00:0C:01", to_v2c)->status, 400);
  to_v2c["snmp"]["community"] = kFormCommunity;
  // A null for desired_levels makes the entry monitor-only, checked just below.
  to_v2c["desired_levels"] = nullptr;
  ASSERT_EQ(send("PUT", "/api/settings/access-points/02:00:00:00:0C:01", to_v2c)->status, 200);
  // No desired levels: monitored only, and still polled (it keeps its row).
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM txlevels WHERE apmacaddress = '02:00:00:00:0C:01'"), "1");
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM monitoronly WHERE apmacaddress = '02:00:00:00:0C:01'"), "1");
  // The version 3 secrets do not linger behind a v2c entry.
  EXPECT_EQ(db_->scalar("SELECT COALESCE(snmpv3authpassphrase, 'none') FROM accesspoints "
                        "WHERE apmacaddress = '02:00:00:00:0C:01'"),
            "none");
  // The first DELETE removes the entry with 204. The second DELETE and a PUT to the same MAC then
  // both find nothing and answer 404.
  EXPECT_EQ(send("DELETE", "/api/settings/access-points/02:00:00:00:0C:01", json::object())->status, 204);
  EXPECT_EQ(send("DELETE", "/api/settings/access-points/02:00:00:00:0C:01", json::object())->status, 404);
  EXPECT_EQ(send("PUT", "/api/settings/access-points/02:00:00:00:0C:01", to_v2c)->status, 404);
}

TEST_F(ConsoleApi, ThresholdsAreCheckedAndStored) {
  // The init-capture copies the current configuration row when the step is registered. The step
  // later writes each column back, with NULL where the stored value was empty.
  undo_.push_back([kept = db_->query("SELECT rssithreshold, snrthreshold, windowlength, windowcount, "
                                     "consecutivecount FROM configuration")] {
    const char* columns[] = {"rssithreshold", "snrthreshold", "windowlength", "windowcount", "consecutivecount"};
    std::string assignments;
    for (size_t i = 0; i < std::size(columns); ++i) {
      assignments += std::string(i ? ", " : "") + columns[i] + " = " + kept.at(0).at(i).value_or("NULL");
    }
    db_->exec("UPDATE configuration SET " + assignments);
  });
  json before = get("/api/settings/thresholds");
  // An RSSI of 5, an SNR of -1 and a consecutive count of 0 must each be named in "fields".
  json bad{{"rssi", 5}, {"snr", -1}, {"window_length", 3}, {"window_count", 4}, {"consecutive_count", 0}};
  httplib::Result refused = send("PUT", "/api/settings/thresholds", bad);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  json fields = body_json(refused)["fields"];
  for (const char* name : {"rssi", "snr", "consecutive_count"}) EXPECT_TRUE(fields.contains(name)) << name;
  // Every value here is valid alone, but a window count of 4 cannot fit in a window of length 3,
  // so window_count alone is named.
  json window_only{{"rssi", -70}, {"snr", 12}, {"window_length", 3}, {"window_count", 4}, {"consecutive_count", 2}};
  EXPECT_TRUE(body_json(send("PUT", "/api/settings/thresholds", window_only))["fields"].contains("window_count"));
  // Neither refused PUT changed the stored thresholds.
  EXPECT_EQ(get("/api/settings/thresholds"), before);
  json good{{"rssi", -70}, {"snr", 12}, {"window_length", 8}, {"window_count", 4}, {"consecutive_count", 2}};
  // An accepted PUT answers with the stored thresholds, which equal the form, and the database row
  // holds the same five numbers.
  EXPECT_EQ(body_json(send("PUT", "/api/settings/thresholds", good)), good);
  EXPECT_EQ(db_->scalar("SELECT rssithreshold || ',' || snrthreshold || ',' || windowlength || ',' || windowcount "
                        "|| ',' || consecutivecount FROM configuration"),
            "-70,12,8,4,2");
}

TEST_F(ConsoleApi, AlertsAreAcknowledgedClearedAndDeleted) {
  // The agent's alerts come in new and not mailed.
  json alerts = get("/api/alerts?status=new");
  // The agent's cycles raised alerts for the weak phone. The first alert of the "new" filter has
  // not been mailed, since alert mail is off.
  ASSERT_FALSE(alerts["alerts"].empty());
  EXPECT_EQ(alerts["alerts"][0]["mailed"], false);
  EXPECT_EQ(alerts["alerts"][0]["status"], "new");
  // The changes go to an alert of a station that no other test looks at,
  // raised as the agent raises one.
  const std::string station = "02:00:00:00:0E:01";
  // The alert is inserted directly with kind 1001 and the current time, and the undo step below
  // removes it whatever state it ends in.
  db_->exec("INSERT INTO alerts (stationmacaddress, apmacaddress, alertid, alerttimestamp) VALUES ('" + station +
            "', '" + kAp1Mac + "', 1001, " + std::to_string(std::time(nullptr)) + ")");
  undo_.push_back([station] { db_->exec("DELETE FROM alerts WHERE stationmacaddress = '" + station + "'"); });
  json key{{"kind_id", 1001}, {"station_mac", station}, {"ap_mac", kAp1Mac}};

  // This returns the status of the inserted alert from the full list, matched on kind, station and
  // access point, or null once it no longer exists.
  auto status_of = [&]() -> json {
    json all = get("/api/alerts");
    for (const json& a : all["alerts"]) {
      if (a["kind_id"] == key["kind_id"] && a["station_mac"] == key["station_mac"] && a["ap_mac"] == key["ap_mac"]) {
        return a["status"];
      }
    }
    return nullptr;
  };
  EXPECT_EQ(status_of(), "new");
  // Each state change answers with the number of alerts it changed, which is 1 for this key.
  EXPECT_EQ(body_json(send("POST", "/api/alerts/acknowledge", key))["changed"], 1);
  EXPECT_EQ(status_of(), "acknowledged");
  EXPECT_EQ(body_json(send("POST", "/api/alerts/clear", key))["changed"], 1);
  EXPECT_EQ(status_of(), "cleared");
  // Held by name: a range over a part of a temporary would outlive it.
  const json open_alerts = get("/api/alerts?status=open");
  for (const json& open : open_alerts["alerts"]) {
    EXPECT_NE(open["status"], "cleared");
  }
  // Deletion removes the alert from every list. A second delete of the same key finds nothing and
  // answers 404.
  EXPECT_EQ(send("POST", "/api/alerts/delete", key)->status, 200);
  EXPECT_TRUE(status_of().is_null());
  EXPECT_EQ(send("POST", "/api/alerts/delete", key)->status, 404);
  // A key with only a kind, lacking both MACs, is refused with 400.
  EXPECT_EQ(send("POST", "/api/alerts/acknowledge", json{{"kind_id", 42}})->status, 400);
  // Malformed MACs are the client's mistake, whatever their length.
  for (const char* mac : {"00:1A:2B:3C:4D:5E:6F", "00:1A:2B:3C:4D:5", "not a mac", ""}) {
    // Each bad MAC replaces only the station in an otherwise valid key, so the 400 and the
    // "station_mac" field come from that MAC alone.
    json bad = key;
    bad["station_mac"] = mac;
    httplib::Result result = send("POST", "/api/alerts/clear", bad);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400) << mac;
    EXPECT_TRUE(body_json(result)["fields"].contains("station_mac")) << result->body;
  }
  // A MAC with a seventh group in the path is refused with 400 for both PUT and DELETE, rather
  // than being looked up and answered 404.
  for (const char* method : {"PUT", "DELETE"}) {
    EXPECT_EQ(send(method, "/api/settings/access-points/00:3A:99:A1:00:03:00", json::object())->status, 400) << method;
  }
}

// With matching v3 credentials the probe answers ok and the MAC it read from the access point,
// which must be the inventory's MAC for it.
TEST_F(ConsoleApi, ProbeReadsTheMacOfInterface3AndTellsWhetherCredentialsWork) {
  json v3{{"address", hostile_->address()},
          {"snmp", {{"version", "3"}, {"user", "shaaes"}, {"level", 3}, {"auth_protocol", "SHA"},
                    {"auth_passphrase", kAuthPhrase}, {"priv_protocol", "AES"}, {"priv_passphrase", kPrivPhrase}}}};
  json found = body_json(send("POST", "/api/settings/probe", v3));
  EXPECT_EQ(found["ok"], true);
  EXPECT_EQ(found["mac"], kHostileMac);
  // A wrong privacy phrase makes the probe fail with ok false and a non-empty error text, not with
  // an HTTP error.
  v3["snmp"]["priv_passphrase"] = "wrong-priv-phrase";
  json wrong = body_json(send("POST", "/api/settings/probe", v3));
  EXPECT_EQ(wrong["ok"], false);
  EXPECT_FALSE(wrong["error"].get<std::string>().empty());
  // A known access point's stored secrets fill the empty fields.
  json stored{{"mac", kHostileMac}, {"address", hostile_->address()},
              {"snmp", {{"version", "3"}, {"user", "shaaes"}, {"level", 3}, {"auth_protocol", "SHA"},
                        {"priv_protocol", "AES"}}}};
  // The form names a known MAC at its stored address, so the console fills in the empty phrases
  // from storage and the probe succeeds.
  EXPECT_EQ(body_json(send("POST", "/api/settings/probe", stored))["mac"], kHostileMac);
  // ... but only towards the address they are stored for: nothing is sent
  // to another one until the secrets are typed again.
  json elsewhere = stored;
  // Pointing the same stored entry at ap1's address makes the console refuse the probe and name
  // both passphrase fields.
  elsewhere["address"] = ap1_->address();
  httplib::Result refused = send("POST", "/api/settings/probe", elsewhere);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400) << refused->body;
  json fields = body_json(refused)["fields"];
  for (const char* field : {"snmp.auth_passphrase", "snmp.priv_passphrase"}) {
    EXPECT_NE(fields.value(field, "").find("the address changed"), std::string::npos) << fields.dump();
  }
  // Adding a seventh group to the MAC gives 400 rather than a probe sent without the stored
  // secrets.
  elsewhere["mac"] = std::string(kHostileMac) + ":00";
  EXPECT_EQ(send("POST", "/api/settings/probe", elsewhere)->status, 400) << "a malformed MAC is refused, not ignored";
  // The simulator gives no answer to a community it does not serve, so the probe reports ok false
  // with "no answer" in its error.
  json v2c{{"address", ap1_->address()}, {"snmp", {{"version", "2c"}, {"community", "not-public"}}}};
  json silent = body_json(send("POST", "/api/settings/probe", v2c));
  EXPECT_EQ(silent["ok"], false);
  EXPECT_NE(silent["error"].get<std::string>().find("no answer"), std::string::npos) << silent.dump();
  // With the right community the probe reads ap1's MAC over v2c.
  v2c["snmp"]["community"] = kCommunity;
  EXPECT_EQ(body_json(send("POST", "/api/settings/probe", v2c))["mac"], kAp1Mac);
}

// The levels in effect and each radio's power-level table, over v3 and
// v2c; a radio without a table has its levels without their power.
TEST_F(ConsoleApi, ProbeReadsTheLevelsInEffectAndWhatEachLevelMeans) {
  json v3{{"address", hostile_->address()},
          {"snmp", {{"version", "3"}, {"user", "shaaes"}, {"level", 3}, {"auth_protocol", "SHA"},
                    {"auth_passphrase", kAuthPhrase}, {"priv_protocol", "AES"}, {"priv_passphrase", kPrivPhrase}}}};
  json v2c{{"address", ap1_->address()}, {"snmp", {{"version", "2c"}, {"community", kCommunity}}}};
  // Both simulators serve the same table data, so one expected table is checked once over v3 and
  // once over v2c.
  for (const json& form : {v3, v2c}) {
    json found = body_json(send("POST", "/api/settings/probe", form));
    ASSERT_EQ(found["ok"], true) << found.dump();
    // The simulated access points' tables: eight levels on radio 1, five on radio 2.
    EXPECT_EQ(found["power_table"],
              (json{{{"radio", 1}, {"supported", 8}, {"milliwatts", {100, 50, 30, 20, 10, 5, 2, 1}}},
                    {{"radio", 2}, {"supported", 5}, {"milliwatts", {40, 20, 10, 5, 2, nullptr, nullptr, nullptr}}}}))
        << form["snmp"]["version"];
  }
  // Read over v2c from ap1, these are the levels in effect, the ones the overview test compares
  // with the desired ones.
  json ap1 = body_json(send("POST", "/api/settings/probe", v2c));
  EXPECT_EQ(ap1["levels_in_effect"], (json{{"radio1_cck", 1}, {"radio1_ofdm", 2}, {"radio2", 2},
                                           {"radio1_client", 1}, {"radio2_client", 3}}));
  // Radio 2 missing altogether: no table and no levels for it.
  json bare{{"address", ap1_->address()}, {"snmp", {{"version", "2c"}, {"community", "radio2-missing"}}}};
  // The "radio2-missing" community serves data without radio 2. The table's second entry and
  // radio2's level are null, while radio 1 still reads as usual.
  json partial = body_json(send("POST", "/api/settings/probe", bare));
  ASSERT_EQ(partial["ok"], true) << partial.dump();
  EXPECT_TRUE(partial["power_table"][1].is_null()) << partial.dump();
  EXPECT_EQ(partial["power_table"][0]["supported"], 8);
  EXPECT_TRUE(partial["levels_in_effect"]["radio2"].is_null());
  EXPECT_EQ(partial["levels_in_effect"]["radio1_cck"], 1);
}

// Monitor only, and apply-now requests as the console records them: one at
// a time per access point, none for an access point without desired levels,
// and said plainly when no agent takes one.
TEST_F(ConsoleApi, MonitorOnlyAndApplyNowRequests) {
  // This access point exists only in the inventory. It gets no simulator, since the apply-now
  // requests are recorded and never taken by an agent in this test.
  const std::string mac = "02:00:00:00:0D:01";
  remove_at_end(mac);
  json entry{{"mac", mac}, {"address", "10.0.0.13"}, {"snmp", {{"version", "2c"}, {"community", kFormCommunity}}},
             {"desired_levels", nullptr}};
  // Created with null desired levels, so it is monitor-only from the start.
  ASSERT_EQ(send("POST", "/api/settings/access-points", entry)->status, 201);
  json listed = find_by(get("/api/settings/access-points")["access_points"], "mac", mac);
  EXPECT_EQ(listed["monitor_only"], true);
  EXPECT_EQ(listed["polled"], true);
  EXPECT_TRUE(listed["desired_levels"].is_null());
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM txlevels WHERE apmacaddress = '" + mac + "'"), "1")
      << "without its txlevels row the agent would not poll it";
  const std::string apply = "/api/settings/access-points/" + mac + "/apply-levels";
  // Apply-now on a monitor-only access point is a conflict, 409. An unknown MAC gives 404, and a
  // request without the CSRF token gives 403.
  httplib::Result refused = send("POST", apply, json::object());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409) << refused->body;
  EXPECT_EQ(send("POST", "/api/settings/access-points/02:00:00:00:0D:99/apply-levels", json::object())->status, 404);
  EXPECT_EQ(send("POST", apply, json::object(), /*with_csrf=*/false)->status, 403);

  // The PUT carries the full entry, MAC included, now with desired levels. That clears the
  // monitoronly row and makes apply-now possible.
  entry["desired_levels"] = {{"radio1_cck", 1}, {"radio1_ofdm", 2}, {"radio2", 3}, {"radio1_client", 4}, {"radio2_client", 5}};
  ASSERT_EQ(send("PUT", "/api/settings/access-points/" + mac, entry)->status, 200);
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM monitoronly WHERE apmacaddress = '" + mac + "'"), "0");
  // A new request is accepted with 202, waits with no results, and is recorded under the logged-in
  // user.
  httplib::Result asked = send("POST", apply, json::object());
  ASSERT_TRUE(asked);
  ASSERT_EQ(asked->status, 202) << asked->body;
  json request = body_json(asked);
  EXPECT_EQ(request["state"], "waiting");
  EXPECT_EQ(request["mac"], mac);
  EXPECT_EQ(request["requested_by"], "admin");
  EXPECT_TRUE(request["results"].empty());
  // A second click while it waits is the same request.
  httplib::Result again = send("POST", apply, json::object());
  ASSERT_TRUE(again);
  // While the first request waits, a second POST answers 200 with the same request id instead of
  // making a new one.
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(body_json(again)["id"], request["id"]);
  // The id is turned into a string so it can go into the SQL below.
  const std::string id = std::to_string(request["id"].get<int64_t>());
  // No agent took it within two periods (here a minute each).
  db_->exec("UPDATE levelrequests SET requestedtimestamp = requestedtimestamp - 121 WHERE requestid = " + id);
  EXPECT_EQ(get("/api/settings/level-requests/" + id)["state"], "not taken");
  // The agent's outcome comes back per level, in the levels' order.
  db_->exec("UPDATE levelrequests SET startedtimestamp = requestedtimestamp + 1, finishedtimestamp = "
            "requestedtimestamp + 2, outcome = '1 applied, 1 refused; read back' WHERE requestid = " + id);
  // The results are inserted in reverse, radio2 before radio1_cck. The answer must still list them
  // in the levels' order, each with its caption and its read-back value from the last column.
  db_->exec("INSERT INTO levelresults VALUES (" + id + ", 'radio2txlevel', 3, 3, 'refused', 2)");
  db_->exec("INSERT INTO levelresults VALUES (" + id + ", 'radio1ccktxlevel', 1, 1, 'applied', 1)");
  json done = get("/api/settings/level-requests/" + id);
  EXPECT_EQ(done["state"], "done");
  EXPECT_EQ(done["outcome"], "1 applied, 1 refused; read back");
  EXPECT_EQ(done["results"],
            (json{{{"name", "radio1_cck"}, {"caption", "radio 1 CCK"}, {"desired", 1}, {"sent", 1},
                   {"result", "applied"}, {"read_back", 1}},
                  {{"name", "radio2"}, {"caption", "radio 2"}, {"desired", 3}, {"sent", 3},
                   {"result", "refused"}, {"read_back", 2}}}));
  // The finished request also shows in the settings list as the last request and in the overview
  // as the access point's request state.
  EXPECT_EQ(find_by(get("/api/settings/access-points")["access_points"], "mac", mac)["last_level_request"]["id"],
            request["id"]);
  EXPECT_EQ(find_by(get("/api/overview")["access_points"], "mac", mac)["level_request"]["state"], "done");
  // An id that was never issued answers 404.
  httplib::Result unknown = client_->Get("/api/settings/level-requests/999999", headers(session_));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  // Removing the access point takes its requests with it.
  ASSERT_EQ(send("DELETE", "/api/settings/access-points/" + mac, json::object())->status, 204);
  // After deleting the access point, no levelrequests row names its MAC.
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM levelrequests WHERE apmacaddress = '" + mac + "'"), "0");
}

// Every answer body the test can provoke is collected, including accepted, refused and probe
// answers. Each is then searched for every secret.
TEST_F(ConsoleApi, NoAnswerEverCarriesACommunityOrPassPhrase) {
  // An access point whose every secret is set and distinctive.
  json form{{"mac", "02:00:00:00:0D:01"}, {"address", "10.0.0.11"},
            {"snmp", {{"version", "3"}, {"user", "secretive"}, {"level", 3}, {"auth_protocol", "SHA"},
                      {"auth_passphrase", kFormAuthPhrase}, {"priv_protocol", "AES"},
                      {"priv_passphrase", kFormPrivPhrase}}}};
  std::vector<std::string> bodies;
  remove_at_end("02:00:00:00:0D:01");
  httplib::Result added = send("POST", "/api/settings/access-points", form);
  ASSERT_TRUE(added);
  bodies.push_back(added->body);
  // The second PUT keeps the distinctive phrases, and the third shortens the auth phrase so that a
  // refusal's body is checked too.
  form["snmp"]["user"] = "secretive2";
  bodies.push_back(send("PUT", "/api/settings/access-points/02:00:00:00:0D:01", form)->body);
  form["snmp"]["auth_passphrase"] = "short";
  bodies.push_back(send("PUT", "/api/settings/access-points/02:00:00:00:0D:01", form)->body);
  // The probe carries the form community to ap1, which does not serve it. The failure's answer
  // must not echo the community back.
  json probe{{"address", ap1_->address()}, {"snmp", {{"version", "2c"}, {"community", kFormCommunity}}}};
  bodies.push_back(send("POST", "/api/settings/probe", probe)->body);
  // Each read path is fetched once, including /metrics and a client's history.
  for (const char* path : {"/api/overview", "/api/clients", "/api/alerts", "/api/settings/access-points",
                           "/api/settings/thresholds", "/api/session", "/metrics",
                           "/api/clients/00:1A:2B:3C:4D:60/history?range=hour"}) {
    httplib::Result result = client_->Get(path, headers(session_));
    ASSERT_TRUE(result) << path;
    bodies.push_back(result->body);
  }
  for (const std::string& body : bodies) {
    // A plain substring search catches any secret in any field or message, escaped or not.
    for (const char* secret : {kAuthPhrase, kPrivPhrase, kFormAuthPhrase, kFormPrivPhrase, kFormCommunity}) {
      EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;
    }
    // The v2c community of the inventory is a common word; it must not
    // appear as a field's value.
    EXPECT_EQ(body.find("\"public\""), std::string::npos) << body;
  }
  // The console's own log must not hold the auth phrase it was sent in the forms.
  EXPECT_EQ(console_->log().find(kFormAuthPhrase), std::string::npos);
}

// Every line of /metrics is a comment or a sample of a declared family,
// and label values escape what would end them.
TEST_F(ConsoleApi, MetricsAreOpenMetricsTextWithEscapedLabels) {
  // The test reads the snapshot taken after the cycles, while the clients it expects were still
  // current.
  const Answer& result = metrics_after_cycles_;
  ASSERT_EQ(result.status, 200);
  EXPECT_EQ(result.content_type, "application/openmetrics-text; version=1.0.0; charset=utf-8");
  const std::string& text = result.body;
  ASSERT_GE(text.size(), 6u);
  // An OpenMetrics exposition must end with the "# EOF" line.
  EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
  // OpenMetrics ABNF: a label value is any character but '"', '\\' and line
  // feed, or one of the escapes \\, \" and \n.
  const std::regex sample(
      R"(([a-z_]+)(\{([a-z_]+="([^"\\\n]|\\[\\"n])*"(,[a-z_]+="([^"\\\n]|\\[\\"n])*")*)\})? -?[0-9]+(\.[0-9]+)?)");
  // Comment lines are TYPE with gauge or counter, UNIT, HELP with any text, or EOF. Anything else
  // must match the sample pattern.
  const std::regex comment(R"(# (TYPE [a-z_]+ (gauge|counter)|UNIT [a-z_]+ [a-z]+|HELP [a-z_]+ .+|EOF))");
  // "declared" collects every family with a TYPE line and "counters" the counter families among
  // them. "sampled" collects the families that actually have a sample.
  std::set<std::string> declared, counters, sampled;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_match(line, match, comment)) {
      // The name runs from position 7, just past "# TYPE ", to the next space. For "# TYPE a_b
      // gauge" that gives "a_b".
      if (line.rfind("# TYPE ", 0) == 0) {
        const std::string name = line.substr(7, line.find(' ', 7) - 7);
        declared.insert(name);
        if (line.find(" counter") != std::string::npos) counters.insert(name);
      }
      continue;
    }
    // This assertion is fatal, so the first line that is neither a comment nor a well-formed
    // sample ends the test and is printed.
    ASSERT_TRUE(std::regex_match(line, match, sample)) << line;
    // A counter's samples are its family's name with _total.
    std::string family = match[1];
    // "_total" is stripped only when the stem is a declared counter. So "x_total" of counter x
    // counts as family x, while a gauge name that happens to end in "_total" keeps its full name.
    if (family.size() > 6 && family.compare(family.size() - 6, 6, "_total") == 0 &&
        counters.count(family.substr(0, family.size() - 6))) {
      family.resize(family.size() - 6);
    } else {
      EXPECT_FALSE(counters.count(family)) << "a counter's sample without _total: " << line;
    }
    // A sample must follow its TYPE line, since a family is only in "declared" after that line has
    // been read.
    EXPECT_TRUE(declared.count(family)) << "sample before its family: " << line;
    sampled.insert(family);
  }
  // Every family with samples is listed exactly. The unmailed-alerts family has none because alert
  // mail is off.
  EXPECT_EQ(sampled, (std::set<std::string>{"quorvane_ap_up", "quorvane_ap_last_answer_seconds", "quorvane_ap_clients",
                                            "quorvane_client_rssi_dbm", "quorvane_client_snr_db",
                                            "quorvane_client_rate_mbps", "quorvane_alerts",
                                            "quorvane_agent_last_complete_cycle_seconds",
                                            "quorvane_agent_cycles_failed", "quorvane_agent_spool_depth",
                                            "quorvane_mail_failures"}))
      << "no unmailed alerts while alert mail is off";
  // ap1 has no name or location in this world.
  const std::string ap1 =
      std::string("{ap=\"") + kAp1Mac + "\",ap_name=\"\",ap_location=\"\",address=\"" + ap1_->address() + "\"}";
  // The label order is ap, ap_name, ap_location, address, and ap1's name and location are empty
  // strings.
  EXPECT_NE(text.find("quorvane_ap_up" + ap1 + " 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("quorvane_ap_clients" + ap1 + " 5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("quorvane_client_rssi_dbm{mac=\"00:1A:2B:3C:4D:60\",ssid=\"guest\",ap=\"" +
                      std::string(kAp1Mac) + "\",ap_name=\"\",ap_location=\"\"} -85\n"),
            std::string::npos);
  // The phone reports 11 units of 500 kb/s: 5.5 Mb/s, not the halved whole number.
  EXPECT_NE(text.find("quorvane_client_rate_mbps{mac=\"00:1A:2B:3C:4D:60\",ssid=\"guest\",ap=\"" +
                      std::string(kAp1Mac) + "\",ap_name=\"\",ap_location=\"\"} 5.5\n"),
            std::string::npos)
      << text;
  // The SSID we"b\n<line feed>x, escaped.
  EXPECT_NE(text.find("ssid=\"we\\\"b\\\\n\\nx\""), std::string::npos) << text;
  // Alerts are counted per kind and status, so the phone's weak-signal alerts show under "new".
  EXPECT_NE(text.find("quorvane_alerts{kind=\"weak signal in a row\",status=\"new\"}"), std::string::npos);
}

// A clients row of an older agent holds no reported rate: /metrics gives
// its whole number of Mb/s, as the clients list does.
TEST_F(ConsoleApi, MetricsRateFallsBackToTheOlderWholeNumber) {
  // This picks the phone's single row on the guest SSID, the one the rate checks use.
  const std::string phone = "clientmacaddress = '00:1A:2B:3C:4D:60' AND ssid = 'guest'";
  qtest::Rows kept = db_->query("SELECT reporteddatarate, readingtimestamp FROM clients WHERE " + phone);
  ASSERT_EQ(kept.size(), 1u);
  // Both columns are put back as they were, or as NULL where they were empty.
  undo_.push_back([phone, kept] {
    db_->exec("UPDATE clients SET reporteddatarate = " + kept[0][0].value_or("NULL") +
              ", readingtimestamp = " + kept[0][1].value_or("NULL") + " WHERE " + phone);
  });
  // Current again, so that /metrics lists it however long the suite took.
  db_->exec("UPDATE clients SET reporteddatarate = NULL, readingtimestamp = " + std::to_string(std::time(nullptr)) +
            " WHERE " + phone);
  // With no reported rate, /metrics gives the stored whole number 5 instead of 5.5.
  httplib::Result result = client_->Get("/metrics", headers(session_));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  EXPECT_NE(result->body.find("quorvane_client_rate_mbps{mac=\"00:1A:2B:3C:4D:60\",ssid=\"guest\",ap=\"" +
                              std::string(kAp1Mac) + "\",ap_name=\"\",ap_location=\"\"} 5\n"),
            std::string::npos)
      << result->body;
  // The clients list falls back the same way, to 5.
  EXPECT_EQ(find_by(get("/api/clients")["clients"], "mac", "00:1A:2B:3C:4D:60")["rate"], 5);
}

// The agent's health: the overview's line and /metrics from the health row
// and the gap records, the same facts in both.
TEST_F(ConsoleApi, HealthLineAndMetricsCountTheGapsTheAgentRecorded) {
  // Before any gaps are recorded, health is "ok" with a last complete cycle, no unmailed count, no
  // last gap, and a line starting with the last complete cycle.
  json health = get("/api/overview")["health"];
  EXPECT_EQ(health["state"], "ok") << health.dump();
  EXPECT_FALSE(health["last_complete_cycle"].is_null());
  EXPECT_TRUE(health["unmailed_alerts"].is_null()) << "alert mail is off";
  EXPECT_EQ(health["last_gap"], nullptr);
  EXPECT_EQ(health["line"].get<std::string>().rfind("Last complete cycle ", 0), 0u) << health.dump();

  // The fifth values of the two database_unreachable rows sum to 12, the count expected below. The
  // mail_not_sent row is counted as one mail failure although its fifth value is 3, and its detail
  // is the one shown as the last gap.
  db_->exec_all({"INSERT INTO gaps VALUES ('database_unreachable', NULL, 100, 700, 10, 'Database unreachable: 10 kept')",
                 "INSERT INTO gaps VALUES ('database_unreachable', NULL, 900, 1000, 2, 'again')",
                 "INSERT INTO gaps VALUES ('poller_killed', '" + std::string(kAp1Mac) + "', 1100, 1100, 1, 'killed')",
                 "INSERT INTO gaps VALUES ('mail_not_sent', NULL, 1200, 1200, 3, '554 no <b>thanks</b>')",
                 "UPDATE agenthealth SET spooldepth = 4, unmailedalerts = 3"});
  health = get("/api/overview")["health"];
  // Reasons without gap rows are still listed with 0.
  EXPECT_EQ(health["cycles_failed"], (json{{"database_unreachable", 12}, {"spool_dropped", 0},
                                           {"worker_ended", 0}, {"poller_killed", 1}}));
  EXPECT_EQ(health["mail_failures"], 1);
  EXPECT_EQ(health["spool_depth"], 4);
  EXPECT_EQ(health["last_gap"]["detail"], "554 no <b>thanks</b>") << "a text, passed as it is for the page to show";
  const std::string line = health["line"];
  // The health line states the spool depth and the unmailed count taken from the agenthealth row.
  EXPECT_NE(line.find("4 cycles waiting in the agent's spool. 3 alerts not mailed."), std::string::npos) << line;
  httplib::Result metrics = client_->Get("/metrics", headers(session_));
  ASSERT_TRUE(metrics);
  // The same facts appear in /metrics, where the counters carry "_total" and the unmailed count is
  // a plain gauge.
  for (const char* expected : {"quorvane_agent_cycles_failed_total{reason=\"database_unreachable\"} 12\n",
                               "quorvane_agent_cycles_failed_total{reason=\"poller_killed\"} 1\n",
                               "quorvane_agent_cycles_failed_total{reason=\"spool_dropped\"} 0\n",
                               "quorvane_agent_spool_depth 4\n", "quorvane_alerts_unmailed 3\n",
                               "quorvane_mail_failures_total 1\n"}) {
    EXPECT_NE(metrics->body.find(expected), std::string::npos) << expected << metrics->body;
  }
  // The gap rows and health values are put back to what the other tests expect: no gaps, an empty
  // spool and no unmailed count.
  db_->exec_all({"DELETE FROM gaps", "UPDATE agenthealth SET spooldepth = 0, unmailedalerts = NULL"});
}

// A console reading the database for the first time after the agent's
// cycle: an access point without clients shows the answer of that cycle at
// once (the console has no earlier uptime to compare with), and one that
// stayed silent shows none.
TEST(FirstRead, AnAccessPointWithoutClientsAnsweredTheLastCompleteCycle) {
  // This test builds its own world, with a database, one simulator and a silent address, and does
  // not use the suite's shared one.
  qtest::TestDatabase db;
  qtest::SnmpSimOptions v2c;
  v2c.communities = {{"public", qtest::snmpsim_data_file("ap1.snmprec")}};
  qtest::SnmpSim sim(v2c);
  // The UDP port is held and never answered, so the second access point times out on every
  // request.
  qtest::ReservedPort silent_port(/*udp=*/true);  // held, never answered
  const std::string silent_mac = "00:3A:99:E5:00:03";
  e2e::InventoryAp answering;
  answering.mac = kAp1Mac;
  answering.address = sim.address();
  e2e::add_to_inventory(db, answering);
  e2e::InventoryAp silent;
  silent.mac = silent_mac;
  silent.address = silent_port.address();
  e2e::add_to_inventory(db, silent);
  {
    // The agent lives in its own block, so it is gone before the console starts. Quick timeouts
    // keep the silent access point from holding up the single cycle.
    e2e::AgentTree agent(db, e2e::Access::kEmbedded);
    agent.quick_snmp_timeouts();
    agent.daemon_cycles(1);
  }
  // Without its clients only the stored state tells that it answered.
  db.exec("DELETE FROM clients");
  // With no clients left, the console can tell that ap1 answered only from the stored state, and
  // its last answer must equal this cycle end.
  const int64_t cycle_end = std::stoll(db.scalar("SELECT lastcompletecycle FROM agenthealth"));

  webtest::ConsoleProcess console(qtest::agent_env_embedded(db));
  auto client = console.client();
  webtest::Session session = webtest::login(*client);
  json overview = body_json(client->Get("/api/overview", headers(session)));
  // This returns a copy of the matching access point, or a JSON null, so the checks below fail
  // instead of reading a missing entry.
  auto ap_of = [](const json& list, const std::string& mac) {
    for (const json& ap : list) {
      if (ap["mac"] == mac) return ap;
    }
    return json(nullptr);
  };
  json ap1 = ap_of(overview["access_points"], kAp1Mac);
  EXPECT_EQ(ap1["clients"], 0) << overview.dump();
  EXPECT_EQ(ap1["last_answer"], cycle_end) << ap1.dump();
  EXPECT_EQ(ap1["up"], true);
  json quiet = ap_of(overview["access_points"], silent_mac);
  // The silent access point has no last answer, is down, and counts at least one timeout.
  EXPECT_EQ(quiet["last_answer"], nullptr) << quiet.dump();
  EXPECT_EQ(quiet["up"], false);
  EXPECT_GE(quiet["timeouts"].get<int>(), 1);

  httplib::Result metrics = client->Get("/metrics", headers(session));
  ASSERT_TRUE(metrics);
  const std::string labels = std::string("{ap=\"") + kAp1Mac + "\",ap_name=\"\",ap_location=\"\",address=\"" +
                             sim.address() + "\"}";
  // ap1's up sample is 1, and its last-answer sample is the cycle end from agenthealth.
  EXPECT_NE(metrics->body.find("quorvane_ap_up" + labels + " 1\n"), std::string::npos) << metrics->body;
  EXPECT_NE(metrics->body.find("quorvane_ap_last_answer_seconds" + labels + " " + std::to_string(cycle_end) + "\n"),
            std::string::npos)
      << metrics->body;
  // The silent access point has an up sample but no last-answer sample, since it never answered.
  EXPECT_NE(metrics->body.find(std::string("quorvane_ap_up{ap=\"") + silent_mac), std::string::npos);
  EXPECT_EQ(metrics->body.find(std::string("quorvane_ap_last_answer_seconds{ap=\"") + silent_mac), std::string::npos);
}

}  // namespace
