// Readings that survive a database outage: the real agent with spooling on,
// a real database made unreachable and brought back, simulated access
// points over v2c and v3.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/agent_tree.h"
#include "tests/support/database.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/native_ap.h"
#include "tests/support/process.h"
#include "tests/support/snmpsim.h"

namespace {

using namespace std::chrono_literals;
using e2e::Access;
using e2e::AgentTree;
using e2e::InventoryAp;

constexpr const char kAp1Mac[] = "00:3A:99:A1:00:03";
constexpr const char kAp2Mac[] = "00:3A:99:B2:00:03";
constexpr const char kAuthPhrase[] = "shaaes-auth-phrase";
// Clients the two simulated access points serve each cycle: a reading each.
constexpr int kReadingsPerCycle = 8;

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qtest::SnmpSimOptions v2c;
    v2c.communities = {{"public", qtest::snmpsim_data_file("ap1.snmprec")}};
    sim1_ = std::make_unique<qtest::SnmpSim>(v2c);
    qtest::SnmpSimOptions v3;
    v3.communities = {{"probe", qtest::snmpsim_data_file("ap2.snmprec")}};
    v3.v3_data_file = qtest::snmpsim_data_file("ap2.snmprec");
    v3.v3_users = {{"shaaes", "SHA", kAuthPhrase, "AES", "shaaes-priv-phrase"}};
    sim2_ = std::make_unique<qtest::SnmpSim>(v3);

    InventoryAp ap1;
    ap1.mac = kAp1Mac;
    ap1.address = sim1_->address();
    e2e::add_to_inventory(db_, ap1);
    InventoryAp ap2;
    ap2.mac = kAp2Mac;
    ap2.address = sim2_->address();
    ap2.version = 3;
    ap2.community = "";
    ap2.user = "shaaes";
    ap2.level = 3;
    ap2.authprot = 2;
    ap2.authpass = kAuthPhrase;
    ap2.privprot = 2;
    ap2.privpass = "shaaes-priv-phrase";
    e2e::add_to_inventory(db_, ap2);

    agent_ = std::make_unique<AgentTree>(db_, Access::kEmbedded);
    agent_->set_env("QUORVANE_SPOOL", "yes");
    agent_->set_env("QUORVANE_STATE_DIR", state());
  }

  std::string state() const { return state_.file("state"); }
  std::string scalar(const std::string& sql) const { return db_.scalar(sql); }
  int signals() const { return std::stoi(scalar("SELECT COUNT(*) FROM signals")); }
  std::vector<std::string> spooled() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir((state() + "/spool").c_str())) {
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
      }
      closedir(dir);
    }
    return names;
  }

  // One cycle a minute after the last, with or without the database.
  void cycle(bool database) {
    clock_.advance(60);
    agent_->set_env("QUORVANE_DB_NAME",
                    database ? db_.embedded_name() : state_.file("no-such-dir/gone.fdb"));
    agent_->daemon_cycles(1);
  }

  qtest::TestDatabase db_;
  qtest::FixedClock clock_;
  qtest::TempDir state_;
  std::unique_ptr<qtest::SnmpSim> sim1_, sim2_;
  std::unique_ptr<AgentTree> agent_;
};

TEST_F(SpoolTest, OutageCyclesAreKeptThenWrittenInOrderWithTheirTimesAndAGapRecord) {
  cycle(true);
  ASSERT_EQ(signals(), kReadingsPerCycle) << agent_->err();
  const int32_t first = clock_.now();
  EXPECT_EQ(scalar("SELECT lastcompletecycle FROM agenthealth"), std::to_string(first));

  // The local copy of the inventory: the service user's alone, and without
  // the version 3 pass phrases.
  struct stat info;
  ASSERT_EQ(stat((state() + "/inventory").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(state().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(qtest::read_file(state() + "/inventory").find(kAuthPhrase), std::string::npos);

  const int kOutage = 3;
  for (int i = 0; i < kOutage; ++i) cycle(false);
  EXPECT_EQ(signals(), kReadingsPerCycle) << "nothing reaches the database while it is away";
  EXPECT_EQ(spooled().size(), static_cast<size_t>(kOutage)) << agent_->err();

  cycle(true);
  const int32_t back = clock_.now();
  EXPECT_EQ(signals(), kReadingsPerCycle * (kOutage + 2)) << agent_->err();
  // Every cycle's readings at its own time, the v3 access point's too (its
  // session started from the saved keys).
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT readingtimestamp) FROM signals"),
            std::to_string(kOutage + 2));
  for (int i = 0; i <= kOutage + 1; ++i) {
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM signals WHERE apmacaddress = '" + std::string(kAp2Mac) +
                     "' AND readingtimestamp = " + std::to_string(first + 60 * i)),
              "3")
        << "cycle " << i;
  }
  EXPECT_TRUE(spooled().empty());
  qtest::Rows gaps =
      db_.query("SELECT kind, fromtimestamp, totimestamp, cyclecount, detail FROM gaps");
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(*gaps[0][0], "database_unreachable");
  EXPECT_EQ(*gaps[0][1], std::to_string(first + 60));
  EXPECT_EQ(*gaps[0][2], std::to_string(back));
  EXPECT_EQ(*gaps[0][3], std::to_string(kOutage));
  EXPECT_NE(gaps[0][4]->find("3 cycles kept, 3 written"), std::string::npos) << *gaps[0][4];
  EXPECT_EQ(scalar("SELECT lastcompletecycle || '/' || spooldepth FROM agenthealth"),
            std::to_string(back) + "/0");
  EXPECT_NE(access((state() + "/outage").c_str(), F_OK), 0);
}

TEST_F(SpoolTest, ACycleFoundAgainAfterItWasWrittenIsNotWrittenTwice) {
  cycle(true);
  cycle(false);
  ASSERT_EQ(spooled().size(), 1u) << agent_->err();
  // A worker killed after its commit and before it removed the file leaves
  // the file behind: keep a copy, and put it back after the write-back.
  const std::string file = state() + "/spool/" + spooled()[0];
  const std::string copy = qtest::read_file(file);
  cycle(true);
  ASSERT_EQ(signals(), kReadingsPerCycle * 3) << agent_->err();
  qtest::write_file(file, copy);
  cycle(true);
  EXPECT_EQ(signals(), kReadingsPerCycle * 4) << "the spooled cycle counted once";
  EXPECT_TRUE(spooled().empty());
}

// A worker killed while it wrote its cycle into the spool leaves the
// unfinished file (the cycle never was in the spool): the next worker
// removes it, and nothing of it is written.
TEST_F(SpoolTest, AHalfWrittenSpoolFileIsRemoved) {
  cycle(true);
  const std::string unfinished = state() + "/spool/0000000001-1.cycle.new";
  qtest::write_file(unfinished, "cut sho");
  cycle(true);
  EXPECT_TRUE(spooled().empty()) << agent_->err();
  EXPECT_EQ(signals(), kReadingsPerCycle * 2);
}

// Every cycle leaves a mark; marks a week old that no spooled cycle needs
// go, so that the table does not grow for ever.
TEST_F(SpoolTest, MarksAWeekOldAreDeleted) {
  constexpr int32_t kWeek = 7 * 24 * 60 * 60;
  cycle(true);
  const int32_t first = clock_.now();
  cycle(false);
  clock_.advance(kWeek);
  cycle(false);
  const int32_t late_outage = clock_.now();
  cycle(true);
  ASSERT_TRUE(spooled().empty()) << agent_->err();
  ASSERT_EQ(signals(), kReadingsPerCycle * 4) << agent_->err();
  // The first cycle, the first spooled one and the outage's gap records
  // began over a week ago; the late spooled cycle and the last did not.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM spooledcycles WHERE cycletimestamp <= " +
                   std::to_string(first + 60)),
            "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM spooledcycles WHERE cycletimestamp >= " +
                   std::to_string(late_outage)),
            "2");
}

TEST_F(SpoolTest, AFullSpoolDropsItsOldestCyclesAndSaysSo) {
  agent_->set_env("QUORVANE_SPOOL_LIMIT_CYCLES", "2");
  cycle(true);
  const int32_t first = clock_.now();
  for (int i = 0; i < 4; ++i) cycle(false);
  EXPECT_EQ(spooled().size(), 2u);
  cycle(true);
  // The first cycle, the last two of the outage and the new one.
  EXPECT_EQ(signals(), kReadingsPerCycle * 4) << agent_->err();
  EXPECT_EQ(scalar("SELECT MIN(readingtimestamp) FROM signals WHERE readingtimestamp > " +
                   std::to_string(first)),
            std::to_string(first + 3 * 60));
  EXPECT_EQ(scalar("SELECT CAST(LIST(kind || ':' || cyclecount, ' ') AS VARCHAR(200)) FROM "
                   "(SELECT kind, cyclecount FROM gaps ORDER BY kind)"),
            "database_unreachable:4 spool_dropped:2");
  EXPECT_EQ(scalar("SELECT fromtimestamp || '-' || totimestamp FROM gaps WHERE kind = "
                   "'spool_dropped'"),
            std::to_string(first + 60) + "-" + std::to_string(first + 120));
}

// The rules after each written-back cycle run with the thresholds of the
// configuration, at that cycle's time: a weak client raises its alert, the
// others none.
TEST_F(SpoolTest, TheAlertRulesOverWrittenBackCyclesUseTheThresholds) {
  // Windows long enough to hold readings a minute apart: two weak readings
  // within 1,000 cycles raise the window rules, the consecutive rules need
  // three within three cycles (6 seconds here) and raise nothing.
  db_.exec("UPDATE configuration SET windowlength = 1000, windowcount = 2");
  cycle(true);
  const int32_t first = clock_.now();
  for (int i = 0; i < 2; ++i) cycle(false);
  cycle(true);
  ASSERT_EQ(signals(), kReadingsPerCycle * 4) << agent_->err();
  const std::string weak = scalar(
      "SELECT COUNT(DISTINCT apmacaddress || clientmacaddress) FROM signals WHERE rssi <= -80");
  const std::string noisy = scalar(
      "SELECT COUNT(DISTINCT apmacaddress || clientmacaddress) FROM signals WHERE snr <= 10");
  ASSERT_NE(weak, "0") << "the simulated access points serve weak clients";
  ASSERT_NE(std::stoi(weak), kReadingsPerCycle) << "and clients that are not weak";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM alerts WHERE alertid = 1002"), weak);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM alerts WHERE alertid = 1004"), noisy);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM alerts WHERE alertid IN (1001, 1003)"), "0");
  // Raised by the first written-back cycle, the second weak reading.
  EXPECT_EQ(scalar("SELECT MIN(alerttimestamp) || '-' || MAX(alerttimestamp) FROM alerts"),
            std::to_string(first + 60) + "-" + std::to_string(first + 60));
}

// A backlog longer than a worker may spend on it: each worker writes back
// for about half its deadline, then polls and puts its own cycle in the
// spool behind what is left, so that no worker is ended at its deadline,
// every cycle is stored once, and the cycles reach the database in order.
TEST_F(SpoolTest, ALongBacklogIsWrittenBackOverSeveralCyclesInOrderAndOnce) {
  // Cycles heavy to write (many clients) keep the backlog long; the access
  // points polled while it is written back are the fixture's small ones,
  // so that a worker's own cycle stays short.
  constexpr int kClients = 4000;
  constexpr int kOutage = 10;
  constexpr int kWorkerDeadline = 4;
  std::unique_ptr<qtest::NativeAp> big[2];
  for (int i = 0; i < 2; ++i) {
    const std::string data = state_.file("big" + std::to_string(i + 1) + ".snmprec");
    qtest::RunResult made =
        qtest::run({"/usr/bin/python3", qtest::source_dir() + "/bench/make-access-point.py",
                    std::to_string(i + 1), std::to_string(kClients), data});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    qtest::NativeApOptions options;
    options.data_file = data;
    options.community = "public";
    options.v3_user = {"shaaes", "SHA", kAuthPhrase, "AES", "shaaes-priv-phrase"};
    big[i] = std::make_unique<qtest::NativeAp>(options);
  }
  auto poll_at = [&](const std::string& ap1, const std::string& ap2) {
    db_.exec_all({"UPDATE accesspoints SET apipaddress = '" + ap1 + "' WHERE apmacaddress = '" +
                      kAp1Mac + "'",
                  "UPDATE accesspoints SET apipaddress = '" + ap2 + "' WHERE apmacaddress = '" +
                      kAp2Mac + "'"});
  };
  poll_at(big[0]->address(), big[1]->address());
  cycle(true);
  const int32_t first = clock_.now();
  ASSERT_EQ(signals(), 2 * kClients) << agent_->err();
  // The saved inventory names the big access points for the outage.
  for (int i = 0; i < kOutage; ++i) cycle(false);
  ASSERT_EQ(spooled().size(), static_cast<size_t>(kOutage)) << agent_->err();

  poll_at(sim1_->address(), sim2_->address());
  agent_->set_env("QUORVANE_WORKER_DEADLINE", std::to_string(kWorkerDeadline));
  std::vector<int32_t> drains;
  std::vector<size_t> left;
  while (!spooled().empty() && drains.size() < static_cast<size_t>(kOutage) + 2) {
    cycle(true);
    drains.push_back(clock_.now());
    left.push_back(spooled().size());
    // Until the spool is empty, the last complete cycle is the one before
    // the outage.
    if (!spooled().empty()) {
      EXPECT_EQ(scalar("SELECT lastcompletecycle FROM agenthealth"), std::to_string(first));
    }
  }
  ASSERT_TRUE(spooled().empty()) << agent_->err();
  ASSERT_GE(drains.size(), 2u) << "one worker wrote the whole backlog back: it is too short "
                                  "for this machine";
  EXPECT_EQ(agent_->err().find("at its deadline"), std::string::npos) << agent_->err();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM gaps WHERE kind = 'worker_ended'"), "0");
  EXPECT_NE(agent_->err().find("wait for the next cycles"), std::string::npos) << agent_->err();

  // Each cycle once, with its own readings: the big ones before, the small
  // ones of the workers that wrote back.
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT readingtimestamp) FROM signals"),
            std::to_string(1 + kOutage + drains.size()));
  for (int i = 1; i <= kOutage; ++i) {
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM signals WHERE readingtimestamp = " +
                     std::to_string(first + 60 * i)),
              std::to_string(2 * kClients))
        << "outage cycle " << i;
  }
  for (int32_t at : drains) {
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM signals WHERE readingtimestamp = " + std::to_string(at)),
              std::to_string(kReadingsPerCycle))
        << "the cycle of the worker at " << at;
  }
  // In order: a cycle is never written by an earlier worker than one that
  // began before it. Each mark keeps when its cycle was written.
  qtest::Rows marks =
      db_.query("SELECT cycletimestamp, writtentimestamp FROM spooledcycles WHERE cyclekey NOT "
                "LIKE 'outage-%' ORDER BY cyclekey");
  ASSERT_EQ(marks.size(), 1 + kOutage + drains.size());
  for (size_t i = 1; i < marks.size(); ++i) {
    EXPECT_LE(std::stol(*marks[i - 1][1]), std::stol(*marks[i][1])) << "cycle " << *marks[i][0];
  }
  // Workers that left part of the backlog put their own cycle behind it.
  for (size_t i = 0; i + 1 < drains.size(); ++i) {
    EXPECT_GE(left[i], 1u);
    EXPECT_GT(std::stol(db_.scalar("SELECT writtentimestamp FROM spooledcycles WHERE "
                                   "cycletimestamp = " + std::to_string(drains[i]))),
              drains[i])
        << "the cycle held back at " << drains[i];
  }

  // The outage ended when the database answered, not when its backlog did.
  EXPECT_EQ(scalar("SELECT fromtimestamp || '-' || totimestamp || ':' || cyclecount FROM gaps "
                   "WHERE kind = 'database_unreachable'"),
            std::to_string(first + 60) + "-" + std::to_string(drains.front()) + ":" +
                std::to_string(kOutage));
  EXPECT_EQ(scalar("SELECT lastcompletecycle || '/' || spooldepth FROM agenthealth"),
            std::to_string(drains.back()) + "/0");
}

// Without spooling the cycles of an outage are lost, but not silently: they
// are no complete cycles for systemd's watchdog, and the outage leaves one
// gap record once the database is back.
TEST_F(SpoolTest, WithoutSpoolingAnUnreachableDatabaseEndsTheCycleAndKeepsNothing) {
  agent_->set_env("QUORVANE_SPOOL", "no");
  e2e::NotifySocket systemd(*agent_);
  ASSERT_TRUE(systemd.ready());
  // The messages sent so far; the cycles have ended by then, so they are in.
  auto messages = [&systemd] {
    std::vector<std::string> got;
    for (std::string m = systemd.next(100ms); !m.empty(); m = systemd.next(100ms)) got.push_back(m);
    return got;
  };
  auto watchdog_pings = [](const std::vector<std::string>& got) {
    return std::count(got.begin(), got.end(), "WATCHDOG=1");
  };

  cycle(true);
  EXPECT_EQ(watchdog_pings(messages()), 1) << agent_->err();
  const int kOutage = 2;
  cycle(false);
  const int32_t first_missed = clock_.now();
  for (int i = 1; i < kOutage; ++i) cycle(false);
  std::vector<std::string> during = messages();
  EXPECT_EQ(during.size(), static_cast<size_t>(kOutage)) << "one start each";
  EXPECT_EQ(watchdog_pings(during), 0) << "a cycle without its database is not complete";
  EXPECT_NE(agent_->err().find("SQLDriverConnect"), std::string::npos) << agent_->err();

  cycle(true);
  const int32_t back = clock_.now();
  EXPECT_EQ(watchdog_pings(messages()), 1) << agent_->err();
  EXPECT_EQ(signals(), 2 * kReadingsPerCycle) << "the outage's readings are lost";
  EXPECT_EQ(scalar("SELECT fromtimestamp || '-' || totimestamp || ':' || cyclecount FROM gaps "
                   "WHERE kind = 'database_unreachable'"),
            std::to_string(first_missed) + "-" + std::to_string(back) + ":" +
                std::to_string(kOutage))
      << agent_->err();
  EXPECT_NE(scalar("SELECT detail FROM gaps WHERE kind = 'database_unreachable'")
                .find("2 cycles lost, since spooling is off"),
            std::string::npos);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM gaps"), "1") << "no worker of the outage counts as a gap";
  EXPECT_EQ(scalar("SELECT lastcompletecycle FROM agenthealth"), std::to_string(back));

  // Recorded once: the next cycle finds no outage left to record.
  cycle(true);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM gaps"), "1");
  EXPECT_TRUE(spooled().empty()) << "nothing spooled";
  EXPECT_NE(access((state() + "/inventory").c_str(), F_OK), 0) << "no copy of the inventory";
}

}  // namespace
