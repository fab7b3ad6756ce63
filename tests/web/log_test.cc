// The log page's reading, GET /api/log, and the overview's account of why an
// access point is down, through the real console over a real database
// holding logs and gap rows as the agent writes them.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/agent_tree.h"
#include "tests/support/database.h"
#include "tests/web/console_process.h"

namespace {

using webtest::body_json;
using webtest::headers;
using webtest::json;

// The two access points of the inventory. Rows in the logs table name them by address, and the log
// API reports them by MAC.
constexpr const char kNearMac[] = "00:3A:99:C1:00:03";
constexpr const char kNearAddress[] = "127.0.0.1:16161";
// Its address begins with the other's: a filter by prefix would mix them.
constexpr const char kFarMac[] = "00:3A:99:C2:00:03";
constexpr const char kFarAddress[] = "127.0.0.1:1616";

// Makes an SQL string literal by doubling each single quote, so "it's" becomes 'it''s'. The rows
// below are written by building SQL text, and a quote in a message would otherwise end the
// literal.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// One database and one console process serve the whole suite. Each test starts with empty logs and
// gaps tables, its own client and a fresh login session.
class LogApi : public testing::Test {
 protected:
  // Both access points go into the inventory before the console process starts, so the console
  // runs over a database that already holds them.
  static void SetUpTestSuite() {
    db_ = new qtest::TestDatabase();
    for (auto [mac, address] : {std::pair{kNearMac, kNearAddress}, std::pair{kFarMac, kFarAddress}}) {
      e2e::InventoryAp ap;
      ap.mac = mac;
      ap.address = address;
      e2e::add_to_inventory(*db_, ap);
    }
    console_ = new webtest::ConsoleProcess(qtest::agent_env_embedded(*db_));
  }
  // The console goes first, while the database it reads still exists.
  static void TearDownTestSuite() {
    delete console_;
    delete db_;
  }
  // Only the two tables are emptied; the console keeps running. The exact counts and stamps the
  // tests expect hold only because no earlier test's rows remain.
  void SetUp() override {
    db_->exec("DELETE FROM logs");
    db_->exec("DELETE FROM gaps");
    client_ = console_->client();
    session_ = webtest::login(*client_);
  }

  // Inserts by position, so it relies on logs having exactly a timestamp column followed by a text
  // column.
  static void log_row(int64_t at, const std::string& text) {
    db_->exec("INSERT INTO logs VALUES (" + std::to_string(at) + ", " + quoted(text) + ")");
  }
  // Each gap spans 120 seconds and ends at the given stamp. For example, gap_row(1010, ...) stores
  // from 890 to 1010, and the tests expect it listed at 1010. An empty MAC becomes SQL NULL, for
  // gaps that concern no access point.
  static void gap_row(int64_t at, const std::string& kind, const std::string& mac, const std::string& detail) {
    db_->exec("INSERT INTO gaps (kind, apmacaddress, fromtimestamp, totimestamp, cyclecount, detail) VALUES (" +
              quoted(kind) + ", " + (mac.empty() ? std::string("NULL") : quoted(mac)) + ", " +
              std::to_string(at - 120) + ", " + std::to_string(at) + ", 2, " + quoted(detail) + ")");
  }

  // Returned unchecked, for tests that expect a refusal or need the status itself.
  httplib::Result get_raw(const std::string& path) { return client_->Get(path.c_str(), headers(session_)); }
  // A non-200 answer is a failed expectation, not an abort, so a loop over several queries still
  // reports the rest.
  json get(const std::string& path) {
    httplib::Result result = get_raw(path);
    EXPECT_TRUE(result && result->status == 200) << path << ": " << (result ? result->body : "no answer");
    return body_json(result);
  }
  // The messages of one page, newest first.
  std::vector<std::string> messages(const std::string& path) {
    std::vector<std::string> out;
    // The page is held by name: ranging over a member of a temporary reads freed memory.
    json page = get(path);
    // Messages come out in the order the page lists them.
    for (const json& entry : page["entries"]) out.push_back(entry["message"]);
    return out;
  }

  static qtest::TestDatabase* db_;
  static webtest::ConsoleProcess* console_;
  std::unique_ptr<httplib::Client> client_;
  webtest::Session session_;
};

qtest::TestDatabase* LogApi::db_ = nullptr;
webtest::ConsoleProcess* LogApi::console_ = nullptr;

// Nine log rows and two gaps. The kind and the access point of each row are read from its text, in
// the formats the agent writes.
TEST_F(LogApi, KindsAndAccessPointsComeFromWhatTheRowsSay) {
  const std::string near = kNearAddress, far = kFarAddress;
  log_row(1000, "Timeout: No Response from " + near);
  log_row(1001, "SNMP STAT_ERROR: " + far);
  log_row(1002, near + ": SNMP session was not created.");
  log_row(1003, near + ": SNMP request failed: the access point does not know the user name \"x\"");
  log_row(1004, "Alert mail through mail.example:25 failed: refused for alert 1001 of 00:1A:2B:3C:4D:5E on " +
                    std::string(kNearMac) + " raised 2026-01-01");
  log_row(1005, "There are 2 or more entries for this client: 00:1A:2B:3C:4D:5E");
  log_row(1006, far + ": the poller ended by signal 9; polled by the worker instead.");
  log_row(1007, "Error in packet.\nReason: tooBig");
  log_row(1008, "something the agent never wrote");
  gap_row(1009, "poller_killed", kNearMac, "the poller of " + near + " was stopped");
  gap_row(1010, "database_unreachable", "", "the database was away");

  json all = get("/api/log");
  // 11 is the 9 log rows plus the 2 gaps, so gaps join the same list as log rows.
  ASSERT_EQ(all["entries"].size(), 11u) << all.dump();
  EXPECT_EQ(all["entries"][0]["at"], 1010) << "newest first";
  // All 11 rows fit on the default page of 50, so there is no further page.
  EXPECT_TRUE(all["next_before"].is_null());
  std::map<std::string, std::string> kind_of;
  // Keyed by message, which works because every message here is distinct.
  for (const json& entry : all["entries"]) kind_of[entry["message"]] = entry["kind"];
  EXPECT_EQ(kind_of["Timeout: No Response from " + near], "snmp");
  EXPECT_EQ(kind_of["Error in packet.\nReason: tooBig"], "snmp");
  EXPECT_EQ(kind_of["There are 2 or more entries for this client: 00:1A:2B:3C:4D:5E"], "database");
  EXPECT_EQ(kind_of[far + ": the poller ended by signal 9; polled by the worker instead."], "poller");
  EXPECT_EQ(kind_of["something the agent never wrote"], "other");
  EXPECT_EQ(kind_of["the database was away"], "database_unreachable");

  // The near MAC matches the gap whose MAC column holds it (1009) and the mail row that names it
  // in its text (1004). It does not match 1005, whose MAC is the client's. When "to" and "before"
  // are both given, both bounds apply: before=1002 is exclusive and the tighter of the two.
  struct Filter {
    std::string query;
    std::vector<int64_t> stamps;  // of the rows it keeps, newest first
  } filters[] = {
      {"kind=snmp", {1007, 1003, 1002, 1001, 1000}},
      {"kind=mail", {1004}},
      {"kind=database", {1005}},
      {"kind=poller", {1006}},
      {"kind=other", {1008}},
      {"kind=poller_killed", {1009}},
      {"ap=" + std::string(kNearMac), {1009, 1004, 1003, 1002, 1000}},
      {"ap=00:3a:99:c2:00:03", {1006, 1001}},  // any case of the MAC
      {"ap=" + std::string(kNearMac) + "&kind=snmp", {1003, 1002, 1000}},
      {"from=1003&to=1005", {1005, 1004, 1003}},
      {"before=1002", {1001, 1000}},
      {"to=1004&before=1002", {1001, 1000}},
      {"ap=00:3A:99:00:00:00", {}},
  };
  for (const Filter& filter : filters) {
    std::vector<int64_t> stamps;
    json page = get("/api/log?" + filter.query);
    for (const json& entry : page["entries"]) stamps.push_back(entry["at"]);
    EXPECT_EQ(stamps, filter.stamps) << filter.query << ": " << page.dump();
  }
  // Each row names the access point it concerns.
  json snmp_rows = get("/api/log?kind=snmp");
  for (const json& entry : snmp_rows["entries"]) {
    const std::string message = entry["message"];
    const bool far_row = message.find(far + ":") == 0 || message.find(far) == message.size() - far.size();
    // This message names no address, so no access point can be read from it.
    if (message.find("Error in packet") == 0) {
      EXPECT_TRUE(entry["ap_mac"].is_null()) << message;
    } else {
      EXPECT_EQ(entry["ap_mac"], far_row ? kFarMac : kNearMac) << message;
    }
  }
}

// Row i advances the second except when i % 3 == 0, giving 5000, 5001, 5002, 5002, 5003, 5004,
// 5004, and so on. Row 39 ends at 5026. Pairs thus share a second, and the gaps at 5010 to 5013
// fall among them.
TEST_F(LogApi, PagesWalkEveryRowOnceAcrossSharedSeconds) {
  // 40 rows in runs that share a second, gaps among them, and one second
  // holding more rows than a page.
  std::multiset<std::string> written;
  int64_t at = 5000;
  for (int i = 0; i < 40; ++i) {
    if (i % 3 != 0) ++at;
    std::string text = "Timeout: No Response from 10.0.0." + std::to_string(i);
    log_row(at, text);
    written.insert(text);
  }
  for (int i = 0; i < 4; ++i) {
    std::string detail = "gap " + std::to_string(i);
    gap_row(5010 + i, "worker_ended", "", detail);
    written.insert(detail);
  }
  for (int i = 0; i < 9; ++i) {
    std::string text = "same second " + std::to_string(i);
    log_row(4000, text);
    written.insert(text);
  }

  // Limits 1, 5 and 7 are smaller than the nine rows at 4000. Limit 50 is near the total of 53, so
  // the walk takes one or two pages.
  for (int limit : {1, 5, 7, 50}) {
    std::multiset<std::string> seen;
    std::string cursor;
    // Starting at the largest value checks the newest-first order across page boundaries as well
    // as within a page.
    int64_t previous = INT64_MAX;
    int pages = 0;
    // Stops a cursor that never ends. Limit 1 needs at most 53 pages, because each page holds at
    // least one row.
    while (pages < 100) {
      json page = get("/api/log?limit=" + std::to_string(limit) + cursor);
      ++pages;
      const size_t size = page["entries"].size();
      for (const json& entry : page["entries"]) {
        EXPECT_LE(entry["at"].get<int64_t>(), previous) << "limit " << limit;
        previous = entry["at"];
        seen.insert(entry["message"].get<std::string>());
      }
      // A page is bounded by its limit, unless one second alone fills it.
      if (static_cast<int>(size) > limit) {
        std::set<int64_t> seconds;
        for (const json& entry : page["entries"]) seconds.insert(entry["at"].get<int64_t>());
        EXPECT_EQ(seconds.size(), 1u) << "limit " << limit << ": " << page.dump();
      }
      if (page["next_before"].is_null()) break;
      cursor = "&before=" + std::to_string(page["next_before"].get<int64_t>());
    }
    // A multiset comparison catches a row shown twice as well as one left out.
    EXPECT_EQ(seen, written) << "limit " << limit << " in " << pages << " pages";
  }
}

TEST_F(LogApi, AViewerReadsTheLog) {
  log_row(900, "SNMP STAT_ERROR: " + std::string(kNearAddress));
  qtest::RunOptions options;
  // The password program is pointed at the running console's configuration file, so the new user
  // is one this console can log in.
  options.env["QUORVANE_WEB_CONF"] = console_->file("quorvaneweb.conf");
  // The program reads the password from standard input.
  options.stdin_text = "viewer's password\n";
  qtest::RunResult made =
      qtest::run({webtest::console_program(), "--set-password", "vic", "--role", "viewer"}, options);
  ASSERT_EQ(made.exit_status, 0) << made.err;
  webtest::Session viewer = webtest::login(*client_, "vic", "viewer's password");
  httplib::Result read = client_->Get("/api/log?ap=" + std::string(kNearMac), headers(viewer));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->status, 200) << read->body;
  // Only the row at 900 exists, and it names the near address.
  EXPECT_EQ(body_json(read)["entries"].size(), 1u) << read->body;
}

TEST_F(LogApi, BadParametersAreRefusedAndLimitsHold) {
  // Accepted limits lie between 1 and 200. A non-numeric value, a malformed MAC, an unknown kind,
  // a negative stamp or a stamp as large as 99999999999 is each refused.
  for (const char* query : {"limit=0", "limit=201", "limit=ten", "ap=not-a-mac", "kind=nonsense", "from=-1",
                            "to=99999999999", "before=1x"}) {
    httplib::Result result = get_raw(std::string("/api/log?") + query);
    ASSERT_TRUE(result) << query;
    EXPECT_EQ(result->status, 400) << query << ": " << result->body;
  }
  // 250 rows at 7000 to 7249, one per second.
  for (int i = 0; i < 250; ++i) log_row(7000 + i, "SNMP STAT_ERROR: 10.0.0." + std::to_string(i));
  EXPECT_EQ(get("/api/log")["entries"].size(), 50u) << "the default page";
  json widest = get("/api/log?limit=200");
  EXPECT_EQ(widest["entries"].size(), 200u);
  // The 200 newest rows are 7249 down to 7050. The cursor is the page's oldest second, and because
  // "before" is exclusive, the next page starts at 7049.
  EXPECT_EQ(widest["next_before"], 7050);
  // A quote in a parameter is a value like any other.
  EXPECT_EQ(get_raw("/api/log?kind='%20OR%201=1")->status, 400);
  // The log needs a session like every other page.
  EXPECT_EQ(client_->Get("/api/log")->status, 401);
}

TEST_F(LogApi, ADownAccessPointsCardSaysWhyAndSinceWhen) {
  const int64_t now = std::time(nullptr);
  const std::string near = kNearAddress;
  // An older stretch that an answer ended, then the present one.
  log_row(now - 4000, "Timeout: No Response from " + near);
  // These rows run up to the present, after the old row at now - 4000.
  log_row(now - 600, "Timeout: No Response from " + near);
  log_row(now - 300, "Timeout: No Response from " + near);
  log_row(now - 60, "SNMP STAT_ERROR: " + near);
  log_row(now - 60, near + ": SNMP request failed: the access point refused the authentication of the user "
                           "\"u\": wrong authentication pass phrase or protocol");
  // This row is newer than the SNMP rows, yet "at" stays at now - 60.
  log_row(now - 30, "Alert mail through x: failed");  // another kind: not the reason
  json overview = get("/api/overview");
  json near_card, far_card;
  // Any card whose MAC is not the near one lands in far_card; the inventory holds only the two.
  for (const json& ap : overview["access_points"]) (ap["mac"] == kNearMac ? near_card : far_card) = ap;
  ASSERT_FALSE(near_card.is_null()) << overview.dump();
  EXPECT_EQ(near_card["up"], false);
  ASSERT_TRUE(near_card["trouble"].is_object()) << near_card.dump();
  EXPECT_EQ(near_card["trouble"]["at"], now - 60);
  // Both rows of the latest SNMP second are given, in the order they were written. The earlier
  // timeouts are not included.
  EXPECT_EQ(near_card["trouble"]["messages"],
            (json{"SNMP STAT_ERROR: " + near,
                  near + ": SNMP request failed: the access point refused the authentication of the user \"u\": "
                         "wrong authentication pass phrase or protocol"}));
  // Without an answer the console saw, the stretch goes back as far as it
  // looks (a week): here the oldest row.
  EXPECT_EQ(near_card["trouble"]["since"], now - 4000);
  // The far address is contained in every near message, yet none of them counts for the far access
  // point.
  EXPECT_TRUE(far_card["trouble"].is_null()) << "no row names it: " << far_card.dump();
}

}  // namespace
