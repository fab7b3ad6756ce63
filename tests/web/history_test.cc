// A client's signal history: reduced on the server to a bounded number of
// buckets whatever the length of the history, with its roaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "tests/support/database.h"
#include "tests/web/console_process.h"

namespace {

using webtest::body_json;
using webtest::headers;
using webtest::json;

constexpr const char kClient[] = "00:1A:2B:3C:4D:5E";
// Its readings interleave with kClient's and must not count in kClient's
// history; the one test that adds a reading adds it here, so that what the
// other tests expect of kClient holds whatever runs before them.
constexpr const char kNeighbour[] = "00:1A:2B:3C:4D:99";
constexpr int kReadings = 43200;  // 30 days, one a minute

class History : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failure here must fail every test, not skip it.
    try {
      make_world();
    } catch (const std::exception& error) {
      setup_error_ = error.what();
    }
  }
  static void make_world() {
    db_ = new qtest::TestDatabase();
    now_ = std::time(nullptr);
    // 30 days of readings ending now: on AP A for the first half, then on B.
    // RSSI runs -40 .. -99 over each hour, SNR 0 .. 59; another client's
    // readings interleave and must not count.
    const std::string first = std::to_string(first_reading());
    db_->exec("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(kReadings) +
              ") DO BEGIN "
              "INSERT INTO signals VALUES (IIF(:i < " + std::to_string(kReadings / 2) +
              ", '00:3A:99:A1:00:03', '00:3A:99:B2:00:03'), '" + kClient + "', " + first +
              " + :i * 60, -40 - MOD(:i, 60), MOD(:i, 60)); "
              "INSERT INTO signals VALUES ('00:3A:99:A1:00:03', '" + kNeighbour + "', " + first +
              " + :i * 60, -10, 99); "
              "i = i + 1; END END");
    db_->exec("INSERT INTO clients (id, clientname, apmacaddress, apinterface, clientmacaddress, ssid, "
              "readingtimestamp) VALUES (1, 'roamer', '00:3A:99:A1:00:03', 1, '" + std::string(kClient) + "', 'lab', 1)");
    db_->exec("INSERT INTO clients (id, clientname, apmacaddress, apinterface, clientmacaddress, ssid, "
              "readingtimestamp) VALUES (2, 'roamer', '00:3A:99:B2:00:03', 2, '" + std::string(kClient) + "', 'lab', 2)");
    console_ = new webtest::ConsoleProcess(qtest::agent_env_embedded(*db_));
  }
  // kClient's readings stand kReadings minutes apart, the last 30 s before
  // the world was made.
  static int64_t first_reading() { return now_ - int64_t{kReadings} * 60 + 30; }
  // How many of them fall in [from, to): what an answer must count, however
  // long after the world was made the request came.
  static int64_t readings_between(int64_t from, int64_t to) {
    auto before = [](int64_t t) {  // readings stamped before t
      return std::clamp<int64_t>((t - first_reading() + 59) / 60, 0, kReadings);
    };
    return before(to) - before(from);
  }
  static int64_t readings_of(const json& answer) {
    return readings_between(answer["from"].get<int64_t>(), answer["to"].get<int64_t>());
  }

  static void TearDownTestSuite() {
    delete console_;
    delete db_;
  }
  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    client_ = console_->client();
    session_ = webtest::login(*client_);
  }
  json history(const std::string& query, const std::string& client = kClient) {
    httplib::Result result = client_->Get(("/api/clients/" + client + "/history?" + query).c_str(),
                                          headers(session_));
    EXPECT_TRUE(result && result->status == 200) << query << (result ? result->body : "");
    return body_json(result);
  }

  static qtest::TestDatabase* db_;
  static webtest::ConsoleProcess* console_;
  static int64_t now_;
  static std::string setup_error_;
  std::unique_ptr<httplib::Client> client_;
  webtest::Session session_;
};

qtest::TestDatabase* History::db_ = nullptr;
webtest::ConsoleProcess* History::console_ = nullptr;
int64_t History::now_ = 0;
std::string History::setup_error_;

TEST_F(History, ThirtyDaysComeBackInBoundedBucketsThatKeepEveryReading) {
  struct Case {
    std::string query;
    size_t most_points;
  } cases[] = {{"range=month", 1000}, {"range=month&points=3000", 3000}, {"range=month&points=10", 10},
               {"range=week", 1000},  {"range=day", 1000},               {"range=hour", 1000}};
  for (const Case& c : cases) {
    json answer = history(c.query);
    const json& points = answer["points"];
    EXPECT_LE(points.size(), c.most_points) << c.query;
    EXPECT_GT(points.size(), 0u) << c.query;
    int64_t counted = 0, previous = -1;
    for (const json& point : points) {
      counted += point["count"].get<int64_t>();
      EXPECT_GT(point["t"].get<int64_t>(), previous);
      previous = point["t"].get<int64_t>();
      for (const char* series : {"rssi", "snr"}) {
        EXPECT_LE(point[series]["min"].get<double>(), point[series]["avg"].get<double>());
        EXPECT_LE(point[series]["avg"].get<double>(), point[series]["max"].get<double>());
      }
    }
    EXPECT_EQ(counted, answer["readings"].get<int64_t>()) << c.query;
    int64_t span = answer["to"].get<int64_t>() - answer["from"].get<int64_t>();
    EXPECT_LE(span / answer["bucket_seconds"].get<int64_t>(), static_cast<int64_t>(c.most_points));
  }
  json month = history("range=month");
  EXPECT_EQ(month["readings"], readings_of(month));
  EXPECT_EQ(month["thresholds"], (json{{"rssi", -80}, {"snr", 10}}));
  // Each bucket of about 43 minutes holds readings from across the hour's
  // pattern, so the extremes of the whole range survive the reduction.
  int64_t lowest = 0, highest = -200;
  for (const json& point : month["points"]) {
    lowest = std::min(lowest, point["rssi"]["min"].get<int64_t>());
    highest = std::max(highest, point["rssi"]["max"].get<int64_t>());
  }
  EXPECT_EQ(lowest, -99);
  EXPECT_EQ(highest, -40);
  json hour = history("range=hour");
  EXPECT_EQ(hour["readings"], readings_of(hour));
  EXPECT_EQ(hour["bucket_seconds"], 4);
  for (const json& point : hour["points"]) {
    EXPECT_EQ(point["count"], 1);
    EXPECT_EQ(point["rssi"]["min"], point["rssi"]["max"]);
  }
}

TEST_F(History, RoamingShowsAsStretchesPerAccessPointWithTheirRadio) {
  json month = history("range=month");
  const json& locations = month["locations"];
  ASSERT_EQ(locations.size(), 2u) << locations.dump();
  EXPECT_EQ(locations[0]["ap_mac"], "00:3A:99:A1:00:03");
  EXPECT_EQ(locations[0]["radio"], 1);
  EXPECT_EQ(locations[0]["ssid"], "lab");
  EXPECT_EQ(locations[1]["ap_mac"], "00:3A:99:B2:00:03");
  EXPECT_EQ(locations[1]["radio"], 2);
  EXPECT_LT(locations[0]["to"].get<int64_t>(), locations[1]["from"].get<int64_t>());
  // The move happened halfway, within one bucket's precision.
  int64_t half = now_ - int64_t{kReadings / 2} * 60;
  EXPECT_NEAR(static_cast<double>(locations[1]["from"].get<int64_t>()), static_cast<double>(half),
              static_cast<double>(month["bucket_seconds"].get<int64_t>()) + 60);
}

// Settled buckets come from memory after the first request; whatever the
// order of requests, each answer counts what the database holds in its
// range, and a reading the agent adds now shows at once.
TEST_F(History, RepeatedAndOverlappingRequestsAgreeWithTheDatabase) {
  auto stored = [&](const json& answer, const std::string& client = kClient) {
    return std::stoll(db_->scalar("SELECT COUNT(*) FROM signals WHERE clientmacaddress = '" + client +
                                  "' AND readingtimestamp >= " + std::to_string(answer["from"].get<int64_t>()) +
                                  " AND readingtimestamp < " + std::to_string(answer["to"].get<int64_t>())));
  };
  int64_t day = 86400;
  std::vector<std::string> queries = {
      "range=week",
      "range=week",
      "from=" + std::to_string(now_ - 10 * day) + "&to=" + std::to_string(now_ - 8 * day) + "&points=2000",
      "from=" + std::to_string(now_ - 20 * day) + "&to=" + std::to_string(now_ - 9 * day) + "&points=2000",
      "range=month",
      "range=day",
  };
  for (const std::string& query : queries) {
    json answer = history(query);
    EXPECT_EQ(answer["readings"].get<int64_t>(), stored(answer)) << query;
  }
  // The neighbour's readings share kClient's stamps. The first request
  // fills the cache that the reading added next must not hide.
  json before = history("range=month", kNeighbour);
  EXPECT_EQ(before["readings"].get<int64_t>(), readings_of(before));
  db_->exec("INSERT INTO signals VALUES ('00:3A:99:B2:00:03', '" + std::string(kNeighbour) + "', " +
            std::to_string(std::time(nullptr)) + ", -120, 0)");
  json after = history("range=month", kNeighbour);
  EXPECT_EQ(after["readings"].get<int64_t>(), stored(after, kNeighbour));
  EXPECT_EQ(after["readings"].get<int64_t>(), readings_of(after) + 1);
  EXPECT_EQ(after["points"].back()["rssi"]["min"], -120);
}

TEST_F(History, ChosenRangesAndRefusedQueries) {
  int64_t from = now_ - 2 * 3600, to = now_ - 3600;
  json range = history("from=" + std::to_string(from) + "&to=" + std::to_string(to));
  // Widened to whole buckets, by less than one at each end.
  int64_t width = range["bucket_seconds"].get<int64_t>();
  EXPECT_LE(range["from"].get<int64_t>(), from);
  EXPECT_GT(range["from"].get<int64_t>() + width, from);
  EXPECT_GE(range["to"].get<int64_t>(), to);
  EXPECT_LT(range["to"].get<int64_t>() - width, to);
  EXPECT_EQ(range["readings"], 60);
  for (const json& point : range["points"]) {
    EXPECT_GE(point["t"].get<int64_t>(), range["from"].get<int64_t>());
    EXPECT_LT(point["t"].get<int64_t>(), range["to"].get<int64_t>());
  }
  // A range at the end of what 32-bit times hold is answered, empty.
  json far = history("from=2147000000&to=2147483647");
  EXPECT_EQ(far["readings"], 0);
  EXPECT_TRUE(far["points"].empty());
  json nobody = body_json(client_->Get("/api/clients/02:00:00:00:00:01/history?range=day", headers(session_)));
  EXPECT_EQ(nobody["readings"], 0);
  EXPECT_TRUE(nobody["points"].empty());
  for (const std::string bad : {"range=year", "from=10", "from=20&to=10", "from=0&to=99999999", "points=5",
                                "points=3001", "from=x&to=y"}) {
    httplib::Result result = client_->Get(("/api/clients/" + std::string(kClient) + "/history?" + bad).c_str(),
                                          headers(session_));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400) << bad;
  }
  EXPECT_EQ(client_->Get("/api/clients/not-a-mac/history", headers(session_))->status, 400);
}

}  // namespace
