// The rollup of the signal history that the console keeps in the database:
// the history read through it is the history read from the readings, its
// watermark moves in day-sized steps that never count a reading twice (also
// with two consoles at once), a reading stored late above the watermark
// shows, and the agent's pruning is followed. Run as the console's own
// login, embedded and through the Firebird server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "agent/db/connection.h"
#include "tests/support/database.h"
#include "tests/web/console_process.h"
#include "web/src/history.h"
#include "web/src/rollup.h"

namespace {

using webtest::json;

constexpr const char kRoamer[] = "00:1A:2B:3C:4D:5E";
constexpr const char kSteady[] = "00:1A:2B:3C:4D:77";
constexpr const char kApA[] = "00:3A:99:A1:00:03";
constexpr const char kApB[] = "00:3A:99:B2:00:03";
// The readings end here; a Wednesday, on a 10-minute boundary plus 7 s.
constexpr int64_t kEnd = 1765900807;
constexpr int64_t kDay = 86400;

enum class Route { kEmbedded, kServer };

class Rollup : public testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    if (GetParam() == Route::kServer && !qtest::server_available()) {
      GTEST_SKIP() << "no Firebird server started by scripts/test";
    }
    db_ = std::make_unique<qtest::TestDatabase>();
  }

  std::string connection_string() const {
    connection_settings settings;
    settings.driver = kDriverName;
    settings.user = "quorvaneweb";
    if (GetParam() == Route::kServer) {
      settings.dbname = db_->server_name();
      settings.password = qtest::server_password();
    } else {
      settings.dbname = db_->embedded_name();
    }
    return build_connection_string(settings);
  }
  qweb::Db console_db() const { return qweb::Db(connection_string()); }
  // A console's pass or step, each on a connection of its own: through the
  // server the file is then free again for this test's own statements,
  // which open it embedded.
  int roll_up(int64_t now, const std::function<bool()>& keep_going = [] { return true; }) const {
    qweb::Db db = console_db();
    return qweb::roll_up(db, now, keep_going).steps;
  }
  qweb::RollupStep roll_up_next(int64_t now) const {
    qweb::Db db = console_db();
    return qweb::roll_up_next(db, now);
  }

  // `days` days of readings before kEnd, one a minute per client, each
  // minute's two readings stored together as the agent does. The roamer is
  // on A, moves to B at a time that falls inside a 10-minute bucket, comes
  // back to A for three minutes inside another bucket, and is silent for
  // five hours on the second day; RSSI and SNR wander so that buckets
  // differ. Every 70th of its readings falls on the first second of a
  // bucket.
  void fill(int64_t days, int64_t end = kEnd) {
    const int64_t minutes = days * 1440;
    const std::string first = std::to_string(end - minutes * 60);
    const std::string roam = std::to_string(minutes / 3 + 4);       // to B, 4 minutes into a bucket
    const std::string back = std::to_string(minutes * 2 / 3 + 2);   // back to A for 3 minutes
    const std::string silent_from = std::to_string(1440 + 300), silent_to = std::to_string(1440 + 600);
    db_->exec("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(minutes) +
              ") DO BEGIN "
              "IF (:i < " + silent_from + " OR :i >= " + silent_to + ") THEN "
              "INSERT INTO signals VALUES (IIF(:i >= " + roam + " AND (:i < " + back + " OR :i >= " + back +
              " + 3), '" + kApB + "', '" + kApA + "'), '" + kRoamer + "', " + first +
              " + :i * 60 + MOD(:i, 7) - 7, -40 - MOD(:i * 13, 57), MOD(:i * 7, 41)); "
              "INSERT INTO signals VALUES ('" + kApA + "', '" + kSteady + "', " + first +
              " + :i * 60 + 1, -10 - MOD(:i, 3), 99); "
              "i = i + 1; END END");
  }

  int64_t number(const std::string& sql) const { return std::stoll("0" + db_->scalar(sql)); }
  int64_t mark() const { return number("SELECT watermark FROM signal_rollup_mark"); }
  // The readings below the watermark, and what the rollup counts of them.
  int64_t readings_below_mark() const {
    return number("SELECT COUNT(*) FROM signals WHERE readingtimestamp < (SELECT watermark FROM signal_rollup_mark)");
  }
  int64_t rolled_up() const { return number("SELECT SUM(readings) FROM signal_rollups"); }

  // The history as the console answers it, through the rollup where the
  // watermark allows, and as the readings alone give it (watermark at 0
  // while it is read, as before any rollup).
  json history(int64_t from, int64_t to, int64_t points, const std::string& mac = kRoamer) {
    qweb::Db db = console_db();
    qweb::HistoryCache cache;  // empty: every bucket is read from the database
    return qweb::client_history(db, cache, qweb::HistoryRequest{mac, from, to, points}, kEnd);
  }
  json history_from_readings(int64_t from, int64_t to, int64_t points, const std::string& mac = kRoamer) {
    const int64_t kept = mark();
    db_->exec("UPDATE signal_rollup_mark SET watermark = 0");
    json answer = history(from, to, points, mac);
    db_->exec("UPDATE signal_rollup_mark SET watermark = " + std::to_string(kept));
    return answer;
  }

  std::unique_ptr<qtest::TestDatabase> db_;
};

TEST_P(Rollup, HistoryThroughTheRollupIsTheHistoryOfTheReadings) {
  fill(4);
  // Three days and the settled part of the fourth.
  EXPECT_EQ(roll_up(kEnd), 4);
  const int64_t watermark = mark();
  EXPECT_EQ(watermark, (kEnd - qweb::kRollupSettleSeconds) / 600 * 600);
  EXPECT_EQ(rolled_up(), readings_below_mark());

  struct Case {
    const char* what;
    int64_t from, to, points;
    const char* mac;
  } cases[] = {
      {"the last day, ends unaligned, 600 s", kEnd - kDay + 123, kEnd, 145, kRoamer},
      {"4 days, 1,800 s", kEnd - 4 * kDay, kEnd + 1, 200, kRoamer},
      {"4 days, 1,200 s, a bucket across the watermark", kEnd - 4 * kDay, kEnd + 1, 300, kRoamer},
      {"4 days, 39,000 s, a bucket across the watermark", kEnd - 4 * kDay - 17, kEnd - 5, 10, kRoamer},
      {"around the roam to B", kEnd - 4 * kDay + 20000, kEnd - 3 * kDay + 7777, 90, kRoamer},
      {"a range ending below the watermark, through the silence", kEnd - 3 * kDay - 999, kEnd - 2 * kDay - 1, 100,
       kRoamer},
      {"a range starting in the unsettled end", watermark - 1, kEnd + 60, 10, kRoamer},
      {"one hour, seconds wide: from the readings", kEnd - 3600, kEnd, 1000, kRoamer},
      {"the other client", kEnd - 4 * kDay, kEnd + 1, 300, kSteady},
      {"nobody", kEnd - 4 * kDay, kEnd + 1, 300, "02:00:00:00:00:01"},
  };
  int rolled_cases = 0;
  for (const Case& c : cases) {
    json rolled = history(c.from, c.to, c.points, c.mac);
    json readings = history_from_readings(c.from, c.to, c.points, c.mac);
    EXPECT_EQ(rolled, readings) << c.what;
    if (rolled["bucket_seconds"].get<int64_t>() % 600 == 0 && rolled["from"].get<int64_t>() < watermark) {
      ++rolled_cases;
    }
  }
  EXPECT_EQ(rolled_cases, 8);

  // The roam back inside one bucket shows as two stretches more.
  json whole = history(kEnd - 4 * kDay, kEnd, 577);
  EXPECT_EQ(whole["bucket_seconds"], 600);
  EXPECT_EQ(whole["locations"].size(), 4u) << whole["locations"].dump();
  EXPECT_EQ(whole["readings"], number(std::string("SELECT COUNT(*) FROM signals WHERE clientmacaddress = '") +
                                      kRoamer + "'"));

  // And the rolled-up range really is read from the rollup.
  db_->exec(std::string("UPDATE signal_rollups SET rssimin = -120 WHERE clientmacaddress = '") + kRoamer +
            "' AND bucketstart = " + std::to_string(watermark - 600));
  json tampered = history(kEnd - 4 * kDay, kEnd, 577);
  EXPECT_NE(tampered, whole);
}

TEST_P(Rollup, WatermarkMovesADayAtATimeAndASecondRunChangesNothing) {
  fill(3);
  ASSERT_EQ(mark(), 0);
  // The first step skips the years without readings and takes one day.
  const int64_t first_bucket = (kEnd - 3 * kDay) / 600 * 600;
  ASSERT_EQ(roll_up_next(kEnd), qweb::RollupStep::kAdvanced);
  EXPECT_EQ(mark(), first_bucket + qweb::kRollupChunkSeconds);
  EXPECT_EQ(rolled_up(), readings_below_mark());
  int steps = 1;
  while (roll_up_next(kEnd) == qweb::RollupStep::kAdvanced) {
    ++steps;
    ASSERT_LE(steps, 10);
    EXPECT_EQ(rolled_up(), readings_below_mark()) << "after step " << steps;
  }
  EXPECT_EQ(steps, 3);  // two days and the settled part of the third
  const int64_t settled = (kEnd - qweb::kRollupSettleSeconds) / 600 * 600;
  EXPECT_EQ(mark(), settled);
  const int64_t rows = number("SELECT COUNT(*) FROM signal_rollups");
  const int64_t counted = rolled_up();

  // Again, and later the same minute: nothing more to do.
  EXPECT_EQ(roll_up(kEnd), 0);
  EXPECT_EQ(roll_up(kEnd + 59), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM signal_rollups"), rows);
  EXPECT_EQ(rolled_up(), counted);
  // Ten minutes on, one bucket more has settled.
  EXPECT_EQ(roll_up(kEnd + 600), 1);
  EXPECT_EQ(mark(), settled + 600);
  EXPECT_EQ(rolled_up(), readings_below_mark());
  // Stopped between steps: nothing is done.
  EXPECT_EQ(roll_up(kEnd + 5 * kDay, [] { return false; }), 0);
  EXPECT_EQ(mark(), settled + 600);
}

TEST_P(Rollup, AReadingStoredLateAboveTheWatermarkIsSeenAndRolledUpOnceSettled) {
  fill(1);
  roll_up(kEnd);
  const int64_t watermark = mark();
  json before = history(kEnd - kDay, kEnd + 1, 144);
  // Stamped after the watermark but in a bucket that has ended: a cycle
  // that committed late.
  db_->exec("INSERT INTO signals VALUES ('" + std::string(kApB) + "', '" + kRoamer + "', " +
            std::to_string(watermark + 30) + ", -118, 1)");
  json after = history(kEnd - kDay, kEnd + 1, 144);
  EXPECT_EQ(after["readings"].get<int64_t>(), before["readings"].get<int64_t>() + 1);
  EXPECT_EQ(after, history_from_readings(kEnd - kDay, kEnd + 1, 144));
  // Once its bucket has settled, it is rolled up, with the same answer.
  EXPECT_EQ(roll_up(kEnd + 600), 1);
  EXPECT_GT(mark(), watermark + 30);
  EXPECT_EQ(rolled_up(), readings_below_mark());
  EXPECT_EQ(history(kEnd - kDay, kEnd + 1, 144), after);
}

TEST_P(Rollup, TwoConsolesAtOnceCountEveryReadingOnce) {
  fill(6);
  std::atomic<int> failures{0};
  std::string failure;
  std::mutex failure_mutex;
  auto console = [&] {
    try {
      // Each pass on a connection of its own, as the console's thread does;
      // a pass that gave way ends early and the next one goes on.
      for (int pass = 0; pass < 20; ++pass) roll_up(kEnd);
    } catch (const std::exception& error) {
      ++failures;
      std::lock_guard<std::mutex> lock(failure_mutex);
      failure = error.what();
    }
  };
  std::thread first(console), second(console);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0) << failure;
  EXPECT_EQ(mark(), (kEnd - qweb::kRollupSettleSeconds) / 600 * 600);
  EXPECT_EQ(rolled_up(), readings_below_mark());
  EXPECT_EQ(history(kEnd - 6 * kDay, kEnd + 1, 300), history_from_readings(kEnd - 6 * kDay, kEnd + 1, 300));
}

TEST_P(Rollup, PruningByTheAgentIsFollowed) {
  fill(3);
  roll_up(kEnd);
  // The agent prunes by the second: the oldest remaining reading's bucket
  // keeps only some of its readings.
  const int64_t horizon = kEnd - 2 * kDay + 250;
  db_->exec("DELETE FROM signals WHERE readingtimestamp < " + std::to_string(horizon));
  EXPECT_GT(roll_up(kEnd), 0);
  const int64_t edge = number("SELECT MIN(readingtimestamp) FROM signals") / 600 * 600;
  EXPECT_EQ(number("SELECT MIN(bucketstart) FROM signal_rollups"), edge);
  EXPECT_EQ(rolled_up(), readings_below_mark());
  for (int64_t points : {3000, 1000, 37}) {
    EXPECT_EQ(history(kEnd - 3 * kDay, kEnd + 1, points), history_from_readings(kEnd - 3 * kDay, kEnd + 1, points))
        << points;
  }
  // A later pass with nothing pruned since changes nothing.
  EXPECT_EQ(roll_up(kEnd), 0);

  // Everything pruned (the agent stopped for longer than it keeps): every
  // rollup goes, whatever its age.
  db_->exec("DELETE FROM signals");
  roll_up(kEnd);
  EXPECT_EQ(number("SELECT COUNT(*) FROM signal_rollups"), 0);
}

// A database made before the console and never upgraded: no rollup mark,
// nor the index over one client's readings that the history names.
TEST_P(Rollup, WithoutAWatermarkRowTheHistoryIsReadFromTheReadings) {
  fill(1);
  db_->exec("DELETE FROM signal_rollup_mark");
  db_->exec("DROP INDEX signals_client_time");
  EXPECT_EQ(roll_up_next(kEnd), qweb::RollupStep::kNoMark);
  EXPECT_EQ(number("SELECT COUNT(*) FROM signal_rollups"), 0);
  json answer = history(kEnd - kDay, kEnd + 1, 144);
  EXPECT_EQ(answer["readings"],
            number(std::string("SELECT COUNT(*) FROM signals WHERE clientmacaddress = '") + kRoamer + "'"));
}

// The console's own thread, in two consoles started at once on a database
// with days of readings not rolled up yet: together they work it off, each
// bucket once, and one of them says it caught up.
TEST_P(Rollup, TwoConsolesStartedOnABacklogRollItUpOnce) {
  const int64_t now = std::time(nullptr);
  fill(5, now);
  std::vector<std::pair<std::string, std::string>> env =
      GetParam() == Route::kServer ? qtest::agent_env_server(*db_) : qtest::agent_env_embedded(*db_);
  std::map<std::string, std::string> extra;
  if (GetParam() == Route::kServer) extra["QUORVANE_WEB_DB_PASSWORD"] = qtest::server_password();
  const int64_t settled = (now - qweb::kRollupSettleSeconds) / 600 * 600;
  {
    webtest::ConsoleProcess first(env, extra), second(env, extra);
    for (int i = 0; i < 600 && (first.log() + second.log()).find("caught up") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string logs = first.log() + second.log();
    EXPECT_NE(logs.find("quorvaneweb: signal rollup: caught up to "), std::string::npos) << logs;
    EXPECT_EQ(logs.find("signal rollup: database"), std::string::npos) << logs;
  }
  // The consoles are stopped: through the server the file is free again.
  EXPECT_GE(mark(), settled);
  EXPECT_EQ(rolled_up(), readings_below_mark());
}

// The cache's lock guards its map, not the database: while one chart's read
// is slow, another client's chart is answered (a read that never ended held
// every other chart request before). The first read is held at a gate; a
// generous bound only keeps a regression from hanging the suite.
TEST_P(Rollup, ASlowReadHoldsUpNoOtherChart) {
  fill(1);
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool slow_read_started = false, slow_read_released = false;
  qweb::HistoryCache cache([&](qweb::Db& db, const std::string& mac, int64_t width, int64_t from, int64_t to,
                               int64_t mark) {
    if (mac == kRoamer && from < to) {
      std::unique_lock<std::mutex> lock(gate_mutex);
      slow_read_started = true;
      gate.notify_all();
      gate.wait(lock, [&] { return slow_read_released; });
    }
    return qweb::fetch_buckets(db, mac, width, from, to, mark);
  });
  const int64_t width = 60, to = kEnd / width * width, from = to - kDay;
  auto slow = std::async(std::launch::async, [&] {
    qweb::Db db = console_db();
    return cache.buckets(db, kRoamer, width, from, to, kEnd);
  });
  {
    std::unique_lock<std::mutex> lock(gate_mutex);
    ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(60), [&] { return slow_read_started; }));
  }
  auto other = std::async(std::launch::async, [&] {
    qweb::Db db = console_db();
    return cache.buckets(db, kSteady, width, from, to, kEnd);
  });
  const bool answered = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    slow_read_released = true;
  }
  gate.notify_all();
  EXPECT_TRUE(answered) << "another client's chart waited for the slow read";
  EXPECT_FALSE(other.get().empty());
  // Held and fetched again, the slow client's buckets are those of a cache
  // that reads everything from the database.
  auto summary = [](const qweb::Buckets& buckets) {
    std::string text;
    for (const auto& [index, groups] : buckets) {
      for (const qweb::BucketGroup& g : groups) {
        text += std::to_string(index) + " " + g.ap + " " + std::to_string(g.count) + " " +
                std::to_string(g.rssi_min) + " " + std::to_string(g.snr_max) + "\n";
      }
    }
    return text;
  };
  const std::string first = summary(slow.get());
  qweb::Db db = console_db();
  qweb::HistoryCache plain;
  EXPECT_EQ(summary(plain.buckets(db, kRoamer, width, from, to, kEnd)), first);
  EXPECT_EQ(summary(cache.buckets(db, kRoamer, width, from, to, kEnd)), first);
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), kDay / width) << "one reading a minute";
}

INSTANTIATE_TEST_SUITE_P(Routes, Rollup, testing::Values(Route::kEmbedded, Route::kServer),
                         [](const testing::TestParamInfo<Route>& info) {
                           return info.param == Route::kEmbedded ? "Embedded" : "Server";
                         });

}  // namespace
