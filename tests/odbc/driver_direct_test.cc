// The driver's own rules, called directly (see driver_library.h): handles,
// transactions, row counts, failures of Firebird that must be reported, and
// entry points called from two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/odbc/driver_library.h"

namespace qtest {
namespace {

const DriverLibrary& d() { return DriverLibrary::get(); }

SQLCHAR* sql_text(std::string& s) { return reinterpret_cast<SQLCHAR*>(s.data()); }

class DriverDirect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQL_SUCCESS, c_.connect(embedded_connection(db_, "SYSDBA"))) << describe(c_.diag());
  }

  // Ends the connection's attachment from another one, as an administrator
  // does: every later call of Firebird on it fails.
  void kill_attachment() {
    std::string id = c_.scalar("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    ASSERT_FALSE(id.empty());
    db_.exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id);
  }

  TestDatabase db_;
  DirectConnection c_;
};

// Returns the records of a handle that carry Firebird's native code.
bool has_native(const std::vector<DiagRecord>& records, SQLINTEGER native) {
  for (const auto& r : records)
    if (r.native == native) return true;
  return false;
}

constexpr SQLINTEGER kConnectionShutdown = 335544856;  // isc_att_shutdown
constexpr SQLINTEGER kCancelled = 335544794;           // isc_cancelled

TEST(DriverHandles, FreedHandlesAreInvalid) {
  TestDatabase db;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQL_SUCCESS, d().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
  ASSERT_EQ(SQL_SUCCESS, d().SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
  std::string cs = embedded_connection(db);
  ASSERT_EQ(SQL_SUCCESS, d().SQLDriverConnect(dbc, nullptr, sql_text(cs), SQL_NTS, nullptr, 0,
                                              nullptr, SQL_DRIVER_NOPROMPT));
  ASSERT_EQ(SQL_SUCCESS, d().SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
  // A handle of one kind is no handle of another.
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLDisconnect(stmt));
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLFreeHandle(SQL_HANDLE_STMT, dbc));

  ASSERT_EQ(SQL_SUCCESS, d().SQLFreeHandle(SQL_HANDLE_STMT, stmt));
  std::string sql = "SELECT 1 FROM RDB$DATABASE";
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLCHAR message[64];
  SQLSMALLINT length = 0;
  SQLLEN count = 0;
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLExecDirect(stmt, sql_text(sql), SQL_NTS));
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLRowCount(stmt, &count));
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLCancel(stmt));
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message,
                                                  sizeof message, &length));
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLFreeHandle(SQL_HANDLE_STMT, stmt));

  // SQLFreeStmt(SQL_DROP) frees through the driver's own SQLFreeHandle,
  // never the driver manager's of the same name in this process.
  ASSERT_EQ(SQL_SUCCESS, d().SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
  EXPECT_EQ(SQL_SUCCESS, d().SQLFreeStmt(stmt, SQL_DROP));
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLFreeStmt(stmt, SQL_CLOSE));

  ASSERT_EQ(SQL_SUCCESS, d().SQLDisconnect(dbc));
  ASSERT_EQ(SQL_SUCCESS, d().SQLFreeHandle(SQL_HANDLE_DBC, dbc));
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLDriverConnect(dbc, nullptr, sql_text(cs), SQL_NTS, nullptr,
                                                     0, nullptr, SQL_DRIVER_NOPROMPT));
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLFreeHandle(SQL_HANDLE_DBC, dbc));

  ASSERT_EQ(SQL_SUCCESS, d().SQLFreeHandle(SQL_HANDLE_ENV, env));
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
  EXPECT_EQ(SQL_INVALID_HANDLE, d().SQLFreeHandle(SQL_HANDLE_ENV, env));
}

TEST(DriverHandles, AnEnvironmentWithConnectionsIsNotFreed) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_EQ(SQL_SUCCESS, d().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
  ASSERT_EQ(SQL_SUCCESS, d().SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
  EXPECT_EQ(SQL_ERROR, d().SQLFreeHandle(SQL_HANDLE_ENV, env));
  auto records = d().diag(SQL_HANDLE_ENV, env);
  ASSERT_EQ(1u, records.size()) << describe(records);
  EXPECT_EQ("HY010", records[0].state);
  // The environment and its connection are still there.
  ASSERT_EQ(SQL_SUCCESS, d().SQLFreeHandle(SQL_HANDLE_DBC, dbc));
  EXPECT_EQ(SQL_SUCCESS, d().SQLFreeHandle(SQL_HANDLE_ENV, env));
}

TEST_F(DriverDirect, DisconnectInsideAManualTransactionIsRefused) {
  ASSERT_EQ(SQL_SUCCESS, c_.exec("CREATE TABLE t (n INTEGER)"));
  ASSERT_EQ(SQL_SUCCESS,
            d().SQLSetConnectAttr(c_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
  ASSERT_EQ(SQL_SUCCESS, c_.exec("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(SQL_ERROR, d().SQLDisconnect(c_.dbc()));
  auto records = c_.diag();
  ASSERT_EQ(1u, records.size()) << describe(records);
  EXPECT_EQ("25000", records[0].state);
  // Still connected, the transaction still open: committed, it is kept.
  ASSERT_EQ(SQL_SUCCESS, d().SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_COMMIT))
      << describe(c_.diag());
  EXPECT_EQ(SQL_SUCCESS, d().SQLDisconnect(c_.dbc()));
  EXPECT_EQ("1", db_.scalar("SELECT COUNT(*) FROM t"));
}

TEST_F(DriverDirect, RowCountAfterAnUpdate) {
  ASSERT_EQ(SQL_SUCCESS, c_.exec("CREATE TABLE t (n INTEGER)"));
  ASSERT_EQ(SQL_SUCCESS, c_.exec("INSERT INTO t SELECT 1 FROM RDB$TYPES ROWS 3"));
  struct Case {
    const char* sql;
    SQLRETURN rc;
    SQLLEN count;
  } cases[] = {
      {"UPDATE t SET n = n + 1 WHERE n = 1", SQL_SUCCESS, 3},
      {"DELETE FROM t WHERE n = 7", SQL_NO_DATA, 0},
      {"INSERT INTO t VALUES (9)", SQL_SUCCESS, 1},
      {"DELETE FROM t WHERE n = 2", SQL_SUCCESS, 3},
  };
  for (const Case& k : cases) {
    SQLHSTMT s = c_.statement();
    std::string sql = k.sql;
    EXPECT_EQ(k.rc, d().SQLExecDirect(s, sql_text(sql), SQL_NTS)) << sql;
    SQLLEN count = -1, diag_count = -1;
    ASSERT_EQ(SQL_SUCCESS, d().SQLRowCount(s, &count));
    EXPECT_EQ(k.count, count) << sql;
    ASSERT_EQ(SQL_SUCCESS, d().SQLGetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_ROW_COUNT,
                                               &diag_count, 0, nullptr));
    EXPECT_EQ(k.count, diag_count) << sql;
    d().SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

// An auto-commit cursor's transaction is committed when the statement is
// freed. A commit Firebird refuses leaves the handle, with the reasons.
TEST_F(DriverDirect, FreeingAStatementReportsAFailedCommit) {
  SQLHSTMT s = c_.statement();
  std::string sql = "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS";
  ASSERT_EQ(SQL_SUCCESS, d().SQLExecDirect(s, sql_text(sql), SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, d().SQLFetch(s));
  kill_attachment();
  EXPECT_EQ(SQL_ERROR, d().SQLFreeHandle(SQL_HANDLE_STMT, s));
  auto records = d().diag(SQL_HANDLE_STMT, s);
  EXPECT_TRUE(has_native(records, kConnectionShutdown)) << describe(records);
  // The cursor is closed now: the handle goes on the next try.
  EXPECT_EQ(SQL_SUCCESS, d().SQLFreeHandle(SQL_HANDLE_STMT, s));
}

// Closing the cursor commits; when the commit fails the rollback after it
// is tried, and its failure reported too.
TEST_F(DriverDirect, ClosingACursorReportsTheCommitAndTheRollback) {
  SQLHSTMT s = c_.statement();
  std::string sql = "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS";
  ASSERT_EQ(SQL_SUCCESS, d().SQLExecDirect(s, sql_text(sql), SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, d().SQLFetch(s));
  kill_attachment();
  EXPECT_EQ(SQL_ERROR, d().SQLCloseCursor(s));
  // Firebird's cursor, the commit and the rollback: each failed.
  auto records = d().diag(SQL_HANDLE_STMT, s);
  ASSERT_EQ(3u, records.size()) << describe(records);
  for (const auto& r : records) EXPECT_EQ(kConnectionShutdown, r.native) << describe(records);
  EXPECT_EQ(SQL_SUCCESS, d().SQLFreeHandle(SQL_HANDLE_STMT, s));
}

// Statements are prepared in a transaction of their own in auto-commit
// mode, committed at the disconnect: its failure is not hidden behind a
// detach that succeeds.
TEST_F(DriverDirect, DisconnectReportsAFailedCommit) {
  ASSERT_EQ("1", c_.scalar("SELECT 1 FROM RDB$DATABASE"));
  kill_attachment();
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, d().SQLDisconnect(c_.dbc()));
  auto records = c_.diag();
  EXPECT_TRUE(has_native(records, kConnectionShutdown)) << describe(records);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ("01002", records.back().state);
}

TEST_F(DriverDirect, LeavingAutoCommitReportsAFailedCommit) {
  ASSERT_EQ("1", c_.scalar("SELECT 1 FROM RDB$DATABASE"));
  kill_attachment();
  EXPECT_EQ(SQL_ERROR, d().SQLSetConnectAttr(c_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
  EXPECT_TRUE(has_native(c_.diag(), kConnectionShutdown)) << describe(c_.diag());
}

TEST_F(DriverDirect, AFailedManualCommitIsAnError) {
  ASSERT_EQ(SQL_SUCCESS, c_.exec("CREATE TABLE t (n INTEGER)"));
  ASSERT_EQ(SQL_SUCCESS,
            d().SQLSetConnectAttr(c_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
  ASSERT_EQ(SQL_SUCCESS, c_.exec("INSERT INTO t VALUES (1)"));
  kill_attachment();
  EXPECT_EQ(SQL_ERROR, d().SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_COMMIT));
  EXPECT_TRUE(has_native(c_.diag(), kConnectionShutdown)) << describe(c_.diag());
  EXPECT_EQ("0", db_.scalar("SELECT COUNT(*) FROM t"));
  // The transaction stays open: disconnecting is refused until it ends. A
  // rollback that fails as well is reported, and ends it for the driver.
  EXPECT_EQ(SQL_ERROR, d().SQLDisconnect(c_.dbc()));
  EXPECT_EQ("25000", c_.diag().at(0).state);
  EXPECT_EQ(SQL_ERROR, d().SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_ROLLBACK));
  EXPECT_TRUE(has_native(c_.diag(), kConnectionShutdown)) << describe(c_.diag());
  EXPECT_TRUE(SQL_SUCCEEDED(d().SQLDisconnect(c_.dbc()))) << describe(c_.diag());
}

// The diagnostic functions read a statement's records while another thread
// runs statements that rewrite them: each read sees a whole record.
TEST_F(DriverDirect, DiagnosticsAreReadUnderTheStatementsLock) {
  SQLHSTMT s = c_.statement();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      std::string sql =
          i % 2 ? "SELECT nosuchcolumn FROM RDB$DATABASE" : "SELECT 1 FROM nosuchtable";
      d().SQLExecDirect(s, sql_text(sql), SQL_NTS);
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[512] = {0};
    SQLSMALLINT length = 0;
    SQLRETURN rc =
        d().SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, message, sizeof message, &length);
    if (rc == SQL_NO_DATA) continue;
    ASSERT_EQ(SQL_SUCCESS, rc);
    std::string st = reinterpret_cast<char*>(state);
    EXPECT_TRUE(st == "42S22" || st == "42S02") << st;
    EXPECT_EQ(static_cast<size_t>(length), strlen(reinterpret_cast<char*>(message)));
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  d().SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(DriverDirect, CancelStopsAStatementRunningInAnotherThread) {
  SQLHSTMT s = c_.statement();
  EXPECT_EQ(SQL_SUCCESS, d().SQLCancel(s));  // idle: nothing to cancel
  std::atomic<bool> done{false};
  SQLRETURN rc = SQL_SUCCESS;
  std::thread runner([&] {
    // Billions of rows to count: only a cancel ends it in time.
    std::string sql = "SELECT COUNT(*) FROM RDB$FIELDS a, RDB$FIELDS b, RDB$FIELDS c, RDB$FIELDS d";
    rc = d().SQLExecDirect(s, sql_text(sql), SQL_NTS);
    if (rc == SQL_SUCCESS) rc = d().SQLFetch(s);
    done = true;
  });
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < limit) {
    d().SQLCancel(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  runner.join();
  EXPECT_EQ(SQL_ERROR, rc);
  EXPECT_TRUE(has_native(d().diag(SQL_HANDLE_STMT, s), kCancelled))
      << describe(d().diag(SQL_HANDLE_STMT, s));
  d().SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// SQLCancel while another thread frees the statement: the cancel either
// finds the statement whole or finds no statement (under AddressSanitizer
// a statement read after its release would end the test).
TEST_F(DriverDirect, CancelRacingAFreeSeesAWholeStatementOrNone) {
  std::atomic<SQLHSTMT> current{SQL_NULL_HSTMT};
  std::atomic<bool> done{false};
  std::thread freer([&] {
    for (int i = 0; i < 20000; ++i) {
      SQLHSTMT s = c_.statement();
      current = s;
      d().SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    done = true;
  });
  // How often each outcome is seen depends on the scheduler; only an answer
  // other than these two is a fault.
  int unexpected = 0;
  while (!done) {
    SQLRETURN rc = d().SQLCancel(current.load());
    if (rc != SQL_SUCCESS && rc != SQL_INVALID_HANDLE) ++unexpected;
  }
  freer.join();
  EXPECT_EQ(unexpected, 0);
  // The last statement is freed by now: a cancel finds none.
  EXPECT_EQ(d().SQLCancel(current.load()), SQL_INVALID_HANDLE);
}

}  // namespace
}  // namespace qtest
