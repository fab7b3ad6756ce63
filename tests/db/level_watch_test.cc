// The watch for apply-now requests between cycles, run in this process
// against a real database that is away when the watch starts and comes
// back while it runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "agent/globals.h"
#include "agent/level_requests.h"
#include "tests/db/db_fixture.h"
#include "tests/support/database.h"
#include "tests/support/process.h"

namespace {

int occurrences(const std::string& text, const std::string& piece) {
  int count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// A database away at the first looks is said once, with the driver's
// diagnostics; a later look of the same watch finds it back and takes the
// request that waits there.
TEST(LevelWatchTest, ADatabaseAwayIsSaidOnceAndALaterLookTakesTheRequest) {
  qtest::TestDatabase db;
  qtest::use_for_agent_in_process(db);
  setenv("QUORVANE_LEVEL_CHECK_INTERVAL", "1", 1);
  // Its access point is not in the inventory: taken and ended at once.
  db.exec("INSERT INTO levelrequests (requestid, apmacaddress, requestedby, requestedtimestamp) "
          "VALUES (1, '00:3A:99:00:00:00', 'admin', " + std::to_string(get_time()) + ")");
  const std::string away = db.path() + ".away";
  ASSERT_EQ(std::rename(db.path().c_str(), away.c_str()), 0);
  // Back once the watch has said it is away (standard error, captured to a
  // file, read through this process's descriptor); a failed attach can take
  // seconds, since the client then tries the local server too.
  const std::string said = "Apply-now requests wait: the database cannot be reached between cycles";
  auto [out, err] = captured([&] {
    std::thread bring_back([&] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < give_up &&
             qtest::read_file("/proc/self/fd/2").find(said) == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::rename(away.c_str(), db.path().c_str());
    });
    watch_level_requests(get_time() + 10);
    bring_back.join();
  });
  unsetenv("QUORVANE_LEVEL_CHECK_INTERVAL");

  EXPECT_EQ(occurrences(err, said), 1) << err;
  EXPECT_EQ(occurrences(err, "while running SQLDriverConnect"), 1) << err;
  EXPECT_EQ(db.scalar("SELECT outcome FROM levelrequests WHERE requestid = 1"),
            "not done: the access point is not in the inventory") << err;
}

}  // namespace
