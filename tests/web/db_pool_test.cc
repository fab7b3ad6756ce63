// The console's connections kept between requests: counted in the
// database's own monitoring tables through the Firebird server, ended from
// outside, the database taken away and given back; and the pool's bounds on
// its own against an embedded database.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "core/connection.h"
#include "tests/support/database.h"
#include "tests/support/process.h"
#include "tests/web/console_process.h"
#include "web/src/db.h"
#include "web/src/db_pool.h"

namespace {

using namespace std::chrono_literals;
using webtest::headers;

// The console's login through the server: it sees its own attachments.
std::string console_login(const qtest::TestDatabase& db) {
  return std::string("DRIVER=") + kDriverName + ";DBNAME=" + db.server_name() +
         ";UID=quorvaneweb;PWD=" + qtest::server_password();
}

constexpr const char kOthers[] =
    "FROM mon$attachments WHERE mon$user = 'QUORVANEWEB' AND mon$attachment_id <> CURRENT_CONNECTION";

// The console's attachments to the database, not counting the asker's.
int console_attachments(const qtest::TestDatabase& db) {
  qtest::Rows rows = qtest::odbc_query(console_login(db), std::string("SELECT COUNT(*) ") + kOthers);
  return std::stoi(rows.at(0).at(0).value_or("-1"));
}

// The console's rollup thread, outside the pool, makes its first pass as
// soon as the console listens, on an attachment of its own under the same
// user: on a busy machine that pass is still attached when the first
// request comes. Waits until the pass has moved the watermark (the first
// pass always does on a fresh database) and let go, so that what is counted
// afterwards is the pool's. `query` reads the database the console uses.
void wait_for_first_rollup_pass(const std::function<std::string(const std::string&)>& query) {
  ASSERT_TRUE(qtest::wait_until([&] { return query("SELECT watermark FROM signal_rollup_mark") != "0"; }, 30000ms))
      << "the console's first rollup pass did not move the watermark";
  ASSERT_TRUE(qtest::wait_until([&] { return query(std::string("SELECT COUNT(*) ") + kOthers) == "0"; }, 30000ms))
      << "the console's first rollup pass stayed attached";
}

void wait_for_first_rollup_pass_server(const qtest::TestDatabase& db) {
  wait_for_first_rollup_pass([&db](const std::string& sql) {
    return qtest::odbc_query(console_login(db), sql).at(0).at(0).value_or("");
  });
}

void wait_for_first_rollup_pass_embedded(const qtest::TestDatabase& db) {
  wait_for_first_rollup_pass([&db](const std::string& sql) { return db.scalar(sql); });
}

int status_of(httplib::Client& client, const webtest::Session& session, const char* path = "/api/overview") {
  httplib::Result result = client.Get(path, headers(session));
  return result ? result->status : 0;
}

class ThroughTheServerPool : public testing::Test {
 protected:
  void SetUp() override {
    if (!qtest::server_available()) GTEST_SKIP() << "no Firebird server started by scripts/test";
  }
  std::unique_ptr<webtest::ConsoleProcess> start_console(const qtest::TestDatabase& db,
                                                         std::map<std::string, std::string> pool_env) {
    pool_env["QUORVANE_WEB_DB_PASSWORD"] = qtest::server_password();
    return std::make_unique<webtest::ConsoleProcess>(qtest::agent_env_server(db), pool_env);
  }
};

TEST_F(ThroughTheServerPool, RequestsShareAtMostTheBoundOfConnections) {
  qtest::TestDatabase db;
  auto console = start_console(db, {{"QUORVANE_WEB_DB_POOL_SIZE", "2"}});
  ASSERT_NO_FATAL_FAILURE(wait_for_first_rollup_pass_server(db));
  auto client = console->client();
  webtest::Session session = webtest::login(*client);
  ASSERT_EQ(console_attachments(db), 0) << "the console attaches only when a request needs the database";

  for (int i = 0; i < 10; ++i) ASSERT_EQ(status_of(*client, session), 200) << console->log();
  EXPECT_EQ(console_attachments(db), 1) << "one request after another reuse one connection";

  // More requests at once than places: they wait their turn, none fails.
  std::atomic<int> failed{0};
  std::vector<std::thread> browsers;
  for (int b = 0; b < 6; ++b) {
    browsers.emplace_back([&] {
      auto own = console->client();
      for (int i = 0; i < 5; ++i) {
        if (status_of(*own, session, i % 2 ? "/api/clients" : "/api/overview") != 200) ++failed;
      }
    });
  }
  for (std::thread& browser : browsers) browser.join();
  EXPECT_EQ(failed, 0) << console->log();
  const int attached = console_attachments(db);
  EXPECT_GE(attached, 1);
  EXPECT_LE(attached, 2);
}

// Attachments ended from outside (an administrator, a database shut down
// and brought back): the next request is answered on a new connection. The
// owner ends them, embedded; the console shares the file in this mode.
TEST(EmbeddedPool, AnEndedConnectionIsReplaced) {
  qtest::TestDatabase db;
  webtest::ConsoleProcess console(qtest::agent_env_embedded(db));
  ASSERT_NO_FATAL_FAILURE(wait_for_first_rollup_pass_embedded(db));
  auto client = console.client();
  webtest::Session session = webtest::login(*client);
  ASSERT_EQ(status_of(*client, session), 200) << console.log();
  ASSERT_EQ(db.scalar(std::string("SELECT COUNT(*) ") + kOthers), "1");
  db.exec(std::string("DELETE ") + kOthers);
  ASSERT_EQ(db.scalar(std::string("SELECT COUNT(*) ") + kOthers), "0");

  EXPECT_EQ(status_of(*client, session), 200) << console.log();
  EXPECT_EQ(status_of(*client, session, "/api/clients"), 200) << console.log();
  EXPECT_EQ(db.scalar(std::string("SELECT COUNT(*) ") + kOthers), "1");
}

// The same when the connection's last request ran its statements one by one
// (the driver then keeps a transaction open for preparing them) and the next
// reads in a transaction of its own.
TEST(EmbeddedPool, AConnectionEndedAfterSingleStatementsIsReplacedForATransaction) {
  qtest::TestDatabase db;
  webtest::ConsoleProcess console(qtest::agent_env_embedded(db));
  auto client = console.client();
  webtest::Session session = webtest::login(*client);
  ASSERT_EQ(status_of(*client, session, "/api/alerts"), 200) << console.log();
  db.exec(std::string("DELETE ") + kOthers);
  ASSERT_EQ(db.scalar(std::string("SELECT COUNT(*) ") + kOthers), "0");

  EXPECT_EQ(status_of(*client, session, "/api/overview"), 200) << console.log();
}

// The database file briefly away: the pooled connection ends, requests
// answer 503 meanwhile, and the console answers again once the file is back.
TEST(EmbeddedPool, UnavailableWhileTheDatabaseIsAwayThenAnswersAgain) {
  qtest::TestDatabase db;
  webtest::ConsoleProcess console(qtest::agent_env_embedded(db));
  ASSERT_NO_FATAL_FAILURE(wait_for_first_rollup_pass_embedded(db));
  auto client = console.client();
  webtest::Session session = webtest::login(*client);
  ASSERT_EQ(status_of(*client, session), 200) << console.log();

  const std::string away = db.path() + ".away";
  db.exec(std::string("DELETE ") + kOthers);
  ASSERT_EQ(std::rename(db.path().c_str(), away.c_str()), 0);
  httplib::Result during = client->Get("/api/overview", headers(session));
  ASSERT_TRUE(during);
  EXPECT_EQ(during->status, 503);
  EXPECT_EQ(webtest::body_json(during)["error"], "database unavailable");
  ASSERT_EQ(std::rename(away.c_str(), db.path().c_str()), 0);

  EXPECT_EQ(status_of(*client, session), 200) << console.log();
  EXPECT_EQ(db.scalar(std::string("SELECT COUNT(*) ") + kOthers), "1");
}

TEST_F(ThroughTheServerPool, IdleConnectionsClose) {
  qtest::TestDatabase db;
  auto console = start_console(db, {{"QUORVANE_WEB_DB_POOL_IDLE", "1"}});
  auto client = console->client();
  webtest::Session session = webtest::login(*client);
  ASSERT_EQ(status_of(*client, session), 200) << console->log();
  EXPECT_TRUE(qtest::wait_until([&] { return console_attachments(db) == 0; }, 10000ms))
      << "the idle connection was still attached after 10 s";
  EXPECT_EQ(status_of(*client, session), 200) << console->log();
}

// The pool itself, against an embedded database in this process.
TEST(DbPool, WaitsForAPlaceUntilItsDeadlineAndDropsBrokenConnections) {
  qtest::TestDatabase db;
  const std::string login =
      std::string("DRIVER=") + kDriverName + ";DBNAME=" + db.embedded_name() + ";UID=SYSDBA;PWD=";
  qweb::DbPool pool(login, {1, 200ms, 60s});
  {
    qweb::Db first(pool);
    EXPECT_EQ(first.query("SELECT 1 FROM rdb$database").size(), 1u);
    EXPECT_EQ(pool.open_count(), 1u);
    // The one place is taken: the next request gives up at the deadline.
    EXPECT_THROW(qweb::Db second(pool), qweb::DbUnavailable);
  }
  EXPECT_EQ(pool.idle_count(), 1u);
  const std::string before = db.scalar("SELECT windowcount FROM configuration");
  {
    // Handed back with a transaction left open: rolled back, still reused.
    qweb::Db db_in_transaction(pool);
    db_in_transaction.begin();
    db_in_transaction.exec("UPDATE configuration SET windowcount = windowcount + 1");
  }
  EXPECT_EQ(pool.idle_count(), 1u);
  EXPECT_EQ(db.scalar("SELECT windowcount FROM configuration"), before);
  {
    qweb::Db again(pool);
    // A failed statement that leaves the connection sound keeps it.
    EXPECT_THROW(again.query("SELECT no_such_column FROM rdb$database"), qweb::DbError);
  }
  EXPECT_EQ(pool.open_count(), 1u);
  EXPECT_EQ(pool.idle_count(), 1u);
}

}  // namespace
