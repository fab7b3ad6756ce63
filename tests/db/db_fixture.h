// A fresh database with the agent connected to it in this process.
#ifndef QUORVANE_TESTS_DB_DB_FIXTURE_H_
#define QUORVANE_TESTS_DB_DB_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "agent/db/connection.h"
#include "agent/db/inventory.h"
#include "agent/records.h"
#include "tests/support/database.h"
#include "tests/support/fixed_clock.h"

// Standard output and standard error of fn, as the agent printed them.
template <class Fn>
std::pair<std::string, std::string> captured(Fn&& fn) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  fn();
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return {out, err};
}

class AgentDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A worker starts with zeroed thresholds; so does every test.
    agent_config = {};
    qtest::use_for_agent_in_process(db_);
    ASSERT_EQ(odbc_connect(&db_env, &db_conn), 1);
  }

  void TearDown() override {
    free_ap_list();
    free_node_list();
    node_count = 0;
    odbc_disconnect(db_env, db_conn);
    // The handles are freed: later code in this process must see no
    // connection rather than a dangling one.
    db_env = SQL_NULL_HENV;
    db_conn = SQL_NULL_HDBC;
  }

  // An access point in the inventory, with its desired levels.
  void add_access_point(const std::string& mac, const std::string& address,
                        const std::string& community = "public") {
    db_.exec(
        "INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity) "
        "VALUES ('" +
        mac + "', '" + address + "', 1, '" + community + "')");
    db_.exec("INSERT INTO txlevels VALUES ('" + mac + "', 1, 2, 3, 4, 5)");
  }

  qtest::TestDatabase db_;
  // The agent's "now" for every row it stamps in these tests.
  qtest::FixedClock clock_;
};

#endif  // QUORVANE_TESTS_DB_DB_FIXTURE_H_
