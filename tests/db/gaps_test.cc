// Gap records: written at once with a connection, kept in the state
// directory without one and written later in order; and the nesting of
// transactions that lets a larger whole take effect together.
#include "agent/db/gaps.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "agent/db/statement.h"
#include "agent/db/transaction.h"
#include "tests/db/db_fixture.h"
#include "tests/support/process.h"

namespace {

// COALESCE shows a NULL access point as '-', which tells it apart from an empty text. Ordering by
// fromtimestamp gives the rows in the order the tests note them.
constexpr const char kGapRows[] =
    "SELECT kind, COALESCE(apmacaddress, '-'), fromtimestamp, totimestamp, cyclecount, detail "
    "FROM gaps ORDER BY fromtimestamp";

// The state directory is a "state" subdirectory that does not exist at first. note_gap creates it
// with mode 0700, as the permission check below shows.
class GapsTest : public AgentDatabaseTest {
 protected:
  void SetUp() override {
    AgentDatabaseTest::SetUp();
    setenv("QUORVANE_STATE_DIR", (state_.path() + "/state").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUORVANE_STATE_DIR");
    AgentDatabaseTest::TearDown();
  }
  std::string pending() const { return state_.path() + "/state/gaps.pending"; }

  // Runs fn as a process without a connection: the supervisor, or a worker
  // while the database is away.
  template <class Fn>
  void without_connection(Fn&& fn) {
    // The handle is kept and restored so that TearDown disconnects the real connection.
    SQLHDBC kept = db_conn;
    db_conn = SQL_NULL_HDBC;
    fn();
    db_conn = kept;
  }

  qtest::TempDir state_;
};

TEST_F(GapsTest, ConnectedProcessWritesTheRowAtOnce) {
  gap_record gap{gap_kind::kPollerKilled, "00:1A:2B:3C:4D:03", 100, 130, 1,
                 "poller of 127.0.0.1:16161 killed at its deadline of 40 s"};
  note_gap(gap);
  qtest::Rows rows = db_.query(kGapRows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][0], "poller_killed");
  EXPECT_EQ(*rows[0][1], "00:1A:2B:3C:4D:03");
  EXPECT_EQ(*rows[0][2], "100");
  EXPECT_EQ(*rows[0][3], "130");
  EXPECT_EQ(*rows[0][4], "1");
  EXPECT_EQ(*rows[0][5], gap.detail);
  // A non-zero result from access() means no pending file was made.
  EXPECT_NE(access(pending().c_str(), F_OK), 0) << "nothing waits when the row was written";
}

TEST_F(GapsTest, GapsNotedWithoutConnectionWaitThenAreWrittenInOrderOnce) {
  without_connection([] {
    note_gap({gap_kind::kWorkerEnded, "", 10, 20, 1, "worker 4242 ended by signal 9 (Killed)"});
    // The detail holds a tab and a newline, which the pending file's encoding must carry intact.
    note_gap({gap_kind::kMailNotSent, "", 30, 30, 4, "550 5.7.1 refused:\tcontent\nline two"});
  });
  struct stat info;
  ASSERT_EQ(stat(pending().c_str(), &info), 0);
  // The pending file is readable by its owner alone (0600), and its directory by its owner alone
  // (0700).
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  struct stat dir_info;
  ASSERT_EQ(stat((state_.path() + "/state").c_str(), &dir_info), 0);
  EXPECT_EQ(dir_info.st_mode & 0777, 0700u);
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM gaps"), "0");

  // Writes the waiting records in the order they were noted, then removes the file.
  write_pending_gaps();
  qtest::Rows rows = db_.query(kGapRows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0][0], "worker_ended");
  // An empty access point is stored as NULL.
  EXPECT_EQ(*rows[0][1], "-") << "no access point: NULL, not an empty text";
  EXPECT_EQ(*rows[1][0], "mail_not_sent");
  EXPECT_EQ(*rows[1][5], "550 5.7.1 refused:\tcontent\nline two");
  EXPECT_NE(access(pending().c_str(), F_OK), 0);

  // The file is gone, so a second call writes nothing again.
  write_pending_gaps();
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM gaps"), "2") << "written once";
}

TEST_F(GapsTest, FileLeftByAWriterThatDiedIsTakenAndACutLastLineIsNoRecord) {
  ASSERT_EQ(mkdir((state_.path() + "/state").c_str(), 0700), 0);
  gap_record whole{gap_kind::kSpoolDropped, "", 5, 6, 7, "7 cycles dropped"};
  // The second line has all six fields but no final newline. It is dropped as cut, so only the
  // whole first line becomes a row.
  qtest::write_file(pending() + ".999999",
                    encode_gap_line(whole) + "\n" + "worker_ended\t\t1\t2\t1\tcut sh");
  write_pending_gaps();
  // scalar() reads one value, and its content proves the single row is the spool_dropped one with
  // 7 cycles.
  EXPECT_EQ(db_.scalar("SELECT CAST(kind || ' ' || cyclecount AS VARCHAR(60)) FROM gaps"),
            "spool_dropped 7");
  EXPECT_NE(access((pending() + ".999999").c_str(), F_OK), 0);
}

TEST(GapLine, DecodesWhatItEncodesAndRefusesDamage) {
  // Boundary values: a negative start, INT32_MAX as the end, and a detail with a backslash, tab,
  // CR and LF must all round-trip.
  gap_record gap{gap_kind::kDatabaseUnreachable, "AA:BB:CC:DD:EE:FF", -5, 2147483647, 10,
                 "back\\slash\ttab\r\nend"};
  gap_record back;
  ASSERT_TRUE(decode_gap_line(encode_gap_line(gap), &back));
  EXPECT_EQ(back.kind, gap.kind);
  EXPECT_EQ(back.apmacaddress, gap.apmacaddress);
  EXPECT_EQ(back.fromtimestamp, gap.fromtimestamp);
  EXPECT_EQ(back.totimestamp, gap.totimestamp);
  EXPECT_EQ(back.cyclecount, gap.cyclecount);
  EXPECT_EQ(back.detail, gap.detail);
  // Each line is refused for one reason: empty; five fields; unknown kind; non-digits in a number;
  // a count above 32 bits; a trailing lone backslash; an unknown escape "\q"; a seventh field.
  for (const char* bad : {"", "worker_ended\t\t1\t2\t1", "no_such_kind\t\t1\t2\t1\tx",
                          "worker_ended\t\t1x\t2\t1\tx", "worker_ended\t\t1\t2\t99999999999\tx",
                          "worker_ended\t\t1\t2\t1\tends in \\", "worker_ended\t\t1\t2\t1\t\\q",
                          "worker_ended\t\t1\t2\t1\tx\textra"}) {
    EXPECT_FALSE(decode_gap_line(bad, &back)) << bad;
  }
}

TEST_F(GapsTest, NestedTransactionCommitsWithTheOuterOneOrNotAtAll) {
  {
    Transaction outer("test");
    {
      Transaction inner("test");
      write_gap_row({gap_kind::kWorkerEnded, "", 1, 1, 1, "inner"});
      // The inner commit reports success but defers to the outer transaction.
      EXPECT_TRUE(inner.commit());
    }
    outer.rollback();
  }
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM gaps"), "0") << "the inner commit undone with the outer";
  {
    Transaction outer("test");
    {
      Transaction inner("test");
      // This inner transaction leaves scope without commit or rollback, yet the outer commit keeps
      // its row: the count of 2 includes it.
      write_gap_row({gap_kind::kWorkerEnded, "", 1, 1, 1, "inner"});
    }
    write_gap_row({gap_kind::kWorkerEnded, "", 2, 2, 1, "outer"});
    EXPECT_TRUE(outer.commit());
  }
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM gaps"), "2");
  // Back in auto-commit mode: a lone row takes effect on its own.
  write_gap_row({gap_kind::kWorkerEnded, "", 3, 3, 1, "alone"});
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM gaps"), "3");
}

}  // namespace
