// The daemon's processes under signals, deadlines and restarts: the real
// agent binary, real signals, a real database and simulated access points.
// Every wait is bounded; the test build cycles every 2 seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/agent_tree.h"
#include "tests/support/database.h"
#include "tests/support/process.h"
#include "tests/support/snmpsim.h"

namespace {

using namespace std::chrono_literals;
using e2e::Access;
using e2e::AgentTree;
using e2e::InventoryAp;

using e2e::kAp1Mac;
using e2e::kAp2Mac;
using e2e::v2c_ap;

// One of the simulated access points of the test data, over version 2c.
std::unique_ptr<qtest::SnmpSim> serve(const std::string& name) {
  return e2e::serve(qtest::snmpsim_data_file(name));
}

// The first child of parent to appear within the limit, or -1. Polled
// every 5 ms, so that a test can catch a worker at the start of its cycle.
pid_t wait_for_child(pid_t parent, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::vector<pid_t> children = qtest::child_pids(parent);
    if (!children.empty()) return children.front();
    usleep(5000);
  }
  return -1;
}

class LifecycleTest : public ::testing::Test {
 protected:
  std::vector<std::string> log_rows() {
    std::vector<std::string> texts;
    for (const auto& row : db_.query("SELECT logmessage FROM logs ORDER BY logtimestamp")) {
      texts.push_back(row[0].value_or(""));
    }
    return texts;
  }
  // Whether a logs row holds every one of the pieces, waiting for it.
  bool log_row_with(const std::vector<std::string>& pieces, std::chrono::milliseconds limit) {
    return qtest::wait_until(
        [&] {
          for (const std::string& row : log_rows()) {
            bool all = true;
            for (const std::string& piece : pieces) all = all && row.find(piece) != std::string::npos;
            if (all) return true;
          }
          return false;
        },
        limit);
  }
  // Whether a gaps row of the kind holds the piece in its detail, waiting
  // for it; how many such rows there are.
  int gaps_with(const std::string& kind, const std::string& piece, std::chrono::milliseconds limit) {
    int count = 0;
    qtest::wait_until(
        [&] {
          count = 0;
          for (const auto& row : db_.query("SELECT detail, fromtimestamp, totimestamp FROM gaps "
                                           "WHERE kind = '" + kind + "'")) {
            bool ordered = std::stol(row[1].value_or("0")) <= std::stol(row[2].value_or("0"));
            count += ordered && row[0].value_or("").find(piece) != std::string::npos;
          }
          return count > 0;
        },
        limit);
    return count;
  }
  int readings() { return std::stoi(db_.scalar("SELECT COUNT(*) FROM signals")); }

  // An access point that never answers, with the library's wait for it set
  // to `seconds` and no retry, so that a cycle takes that long.
  void add_silent_ap(AgentTree* agent, int seconds) {
    silent_ = std::make_unique<qtest::ReservedPort>(/*udp=*/true);
    e2e::add_to_inventory(db_, v2c_ap("00:3A:99:C3:00:03", silent_->address()));
    mkdir(agent->file("snmp").c_str(), 0755);
    qtest::write_file(agent->file("snmp/snmp.conf"),
                      "timeout " + std::to_string(seconds) + "\nretries 0\n");
    agent->set_env("SNMPCONFPATH", agent->file("snmp"));
  }

  qtest::TestDatabase db_;
  std::unique_ptr<qtest::ReservedPort> silent_;
};

// The stuck poller of the second access point (stopped here, as a deadlock
// would leave it) is killed at its deadline; the first access point's
// readings are stored and the cycle ends inside its period.
TEST_F(LifecycleTest, AStuckPollerIsKilledAtItsDeadlineAndTheCycleGoesOn) {
  auto sim1 = serve("ap1.snmprec");
  auto sim2 = serve("ap2.snmprec");
  e2e::add_to_inventory(db_, v2c_ap(kAp1Mac, sim1->address()));
  e2e::add_to_inventory(db_, v2c_ap(kAp2Mac, sim2->address()));
  AgentTree agent(db_, Access::kEmbedded);
  agent.set_env("QUORVANE_POLLER_DEADLINE", "3");
  pid_t supervisor = agent.start_daemon();
  ASSERT_GT(supervisor, 0);
  pid_t worker = wait_for_child(supervisor, 10s);
  ASSERT_GT(worker, 0);
  pid_t poller = wait_for_child(worker, 5s);
  ASSERT_GT(poller, 0);
  ASSERT_EQ(kill(poller, SIGSTOP), 0);
  auto stopped = std::chrono::steady_clock::now();

  ASSERT_TRUE(qtest::wait_until([&] { return !qtest::process_running(worker); }, 20s))
      << agent.err();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s + 5s) << "the cycle ended in its period";
  EXPECT_FALSE(qtest::process_running(poller)) << "the poller went with its deadline";
  ASSERT_TRUE(log_row_with({"no result from its poller within 3 seconds"}, 5s)) << agent.err();
  EXPECT_EQ(gaps_with("poller_killed", "no result from its poller within 3 seconds", 5s), 1);
  // One access point stored, the other (whichever the poller had) not.
  int stored = std::stoi(db_.scalar(
      "SELECT COUNT(*) FROM accesspoints WHERE model IS NOT NULL AND model <> ''"));
  EXPECT_EQ(stored, 1);
  EXPECT_GT(readings(), 0);
}

// A poller deadline that has always passed would cost the second access
// point every cycle: it falls back to the default, with a message.
TEST_F(LifecycleTest, APollerDeadlineBelowOneSecondFallsBack) {
  auto sim1 = serve("ap1.snmprec");
  auto sim2 = serve("ap2.snmprec");
  e2e::add_to_inventory(db_, v2c_ap(kAp1Mac, sim1->address()));
  e2e::add_to_inventory(db_, v2c_ap(kAp2Mac, sim2->address()));
  AgentTree agent(db_, Access::kEmbedded);
  agent.set_env("QUORVANE_POLLER_DEADLINE", "0");
  agent.daemon_cycles(1);
  EXPECT_NE(agent.err().find("Setting poller_deadline: 0 is not a deadline; using 45."),
            std::string::npos)
      << agent.err();
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM gaps WHERE kind = 'poller_killed'"), "0")
      << agent.err();
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM accesspoints WHERE model IS NOT NULL AND model <> ''"),
            "2")
      << agent.err();
}

// A worker that outlives its deadline (stopped here) is killed by the
// supervisor, which says so; the next worker writes it to the logs table and
// the cycles go on.
TEST_F(LifecycleTest, AWorkerPastItsDeadlineIsEndedAndRecorded) {
  auto sim = serve("ap1.snmprec");
  e2e::add_to_inventory(db_, v2c_ap(kAp1Mac, sim->address()));
  AgentTree agent(db_, Access::kEmbedded);
  agent.set_env("QUORVANE_WORKER_DEADLINE", "3");
  pid_t supervisor = agent.start_daemon();
  ASSERT_GT(supervisor, 0);
  pid_t worker = wait_for_child(supervisor, 10s);
  ASSERT_GT(worker, 0);
  ASSERT_EQ(kill(worker, SIGSTOP), 0);
  ASSERT_TRUE(qtest::wait_until([&] { return !qtest::process_running(worker); }, 10s));
  std::string fact = "Worker " + std::to_string(worker) +
                     " was still running at its deadline of 3 seconds and was ended";
  // The supervisor says so once it has reaped the worker, a moment after.
  EXPECT_TRUE(qtest::wait_until([&] { return agent.err().find(fact) != std::string::npos; }, 10s))
      << agent.err();
  EXPECT_GE(gaps_with("worker_ended", fact, 20s), 1) << agent.err();
  EXPECT_TRUE(qtest::process_running(supervisor));
  // Recorded once: the next worker took it from the state directory.
  EXPECT_TRUE(qtest::wait_until([&] { return readings() > 0; }, 20s));
  EXPECT_EQ(gaps_with("worker_ended", fact, 0s), 1);
  EXPECT_FALSE(qtest::file_exists(agent.file("state/gaps.pending")));
}

// A worker told to stop ends within a second with a non-zero status, and
// says so; SIGHUP ends no process of the daemon.
TEST_F(LifecycleTest, StopSignalsEndAWorkerAtOnceAndHangUpsEndNothing) {
  auto sim = serve("ap1.snmprec");
  e2e::add_to_inventory(db_, v2c_ap(kAp1Mac, sim->address()));
  AgentTree agent(db_, Access::kEmbedded);
  add_silent_ap(&agent, 4);
  pid_t supervisor = agent.start_daemon();
  ASSERT_GT(supervisor, 0);

  // A hang-up to every process: the cycle and the daemon go on.
  pid_t worker = wait_for_child(supervisor, 10s);
  ASSERT_GT(worker, 0);
  pid_t poller = wait_for_child(worker, 5s);
  for (pid_t p : {supervisor, worker, poller}) {
    if (p > 0) kill(p, SIGHUP);
  }
  usleep(500000);
  EXPECT_TRUE(qtest::process_running(supervisor));
  EXPECT_TRUE(qtest::process_running(worker)) << "still in its 4-second wait";
  ASSERT_TRUE(qtest::wait_until([&] { return !qtest::process_running(worker); }, 20s));
  EXPECT_TRUE(qtest::wait_until([&] { return readings() > 0; }, 10s)) << agent.err();

  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    pid_t next = -1;
    ASSERT_TRUE(qtest::wait_until(
        [&] {
          next = agent.running_worker();
          return next > 0 && next != worker;
        },
        20s));
    worker = next;
    usleep(800000);  // connected, and waiting for the silent access point
    ASSERT_TRUE(qtest::process_running(worker));
    kill(worker, signal_number);
    EXPECT_TRUE(qtest::wait_until([&] { return !qtest::process_running(worker); }, 1s));
    std::string stopped = "Worker " + std::to_string(worker) + " stopped by signal " +
                          std::to_string(signal_number);
    std::string status =
        "Worker " + std::to_string(worker) + " ended with status " + std::to_string(128 + signal_number);
    EXPECT_TRUE(qtest::wait_until([&] { return agent.err().find(status) != std::string::npos; }, 2s))
        << agent.err();
    EXPECT_NE(agent.err().find(stopped), std::string::npos) << agent.err();
    EXPECT_EQ(gaps_with("worker_ended", stopped, 20s), 1) << agent.err();
  }
  EXPECT_TRUE(qtest::process_running(supervisor));
  // One diagnostic at most per stop, never a flood of failed writes.
  size_t captions = 0;
  for (size_t at = agent.err().find("The driver reported"); at != std::string::npos;
       at = agent.err().find("The driver reported", at + 1)) {
    ++captions;
  }
  EXPECT_LE(captions, 2u) << agent.err();
}

// A restart while a cycle runs never runs two cycles at once, whether the
// supervisor was killed alone (its worker runs on and the new supervisor's
// first cycle waits for it) or with every process of the daemon at once, as
// systemd stops a unit.
TEST_F(LifecycleTest, ARestartMidCycleNeverRunsTwoCyclesAtOnce) {
  auto sim = serve("ap1.snmprec");
  e2e::add_to_inventory(db_, v2c_ap(kAp1Mac, sim->address()));
  AgentTree agent(db_, Access::kEmbedded);
  add_silent_ap(&agent, 4);
  for (bool whole_daemon : {false, true}) {
    SCOPED_TRACE(whole_daemon ? "every process stopped" : "supervisor killed alone");
    pid_t supervisor = agent.start_daemon();
    ASSERT_GT(supervisor, 0);
    pid_t worker = wait_for_child(supervisor, 10s);
    ASSERT_GT(worker, 0);
    usleep(800000);
    if (whole_daemon) {
      std::vector<pid_t> all = {supervisor, worker};
      for (pid_t p : qtest::child_pids(worker)) all.push_back(p);
      for (pid_t p : all) kill(p, SIGTERM);
      for (pid_t p : all) {
        EXPECT_TRUE(qtest::wait_until([&] { return !qtest::process_running(p); }, 2s)) << p;
      }
    } else {
      kill(supervisor, SIGKILL);
      ASSERT_TRUE(qtest::wait_until([&] { return !qtest::process_running(supervisor); }, 5s));
      ASSERT_TRUE(qtest::process_running(worker)) << "the orphan finishes its cycle";
    }
    pid_t next = agent.start_daemon();
    ASSERT_GT(next, 0);
    // Until the old worker has ended, the new supervisor forks none.
    while (qtest::process_running(worker)) {
      EXPECT_TRUE(qtest::child_pids(next).empty()) << "two cycles at once";
      usleep(5000);
    }
    EXPECT_GT(wait_for_child(next, 10s), 0) << "the new supervisor cycles" << agent.err();
    kill(next, SIGSTOP);
    std::vector<pid_t> workers = qtest::child_pids(next);
    kill(next, SIGKILL);
    for (pid_t p : workers) kill(p, SIGKILL);
    ASSERT_TRUE(qtest::wait_until([&] { return !qtest::process_running(next); }, 5s));
    for (pid_t p : workers) qtest::wait_until([&] { return !qtest::process_running(p); }, 5s);
  }
  EXPECT_NE(agent.err().find("is still running; the next cycle waits for it"), std::string::npos)
      << agent.err();
}

// Under systemd the launcher reports the service ready with the supervisor
// as its main process once the pid file is held, and the supervisor pings
// the watchdog after each complete cycle.
TEST_F(LifecycleTest, TellsSystemdItIsReadyAndAliveAfterEachCycle) {
  auto sim = serve("ap1.snmprec");
  e2e::add_to_inventory(db_, v2c_ap(kAp1Mac, sim->address()));
  AgentTree agent(db_, Access::kEmbedded);
  e2e::NotifySocket systemd(agent);
  ASSERT_TRUE(systemd.ready());

  pid_t supervisor = agent.start_daemon();
  ASSERT_GT(supervisor, 0);
  std::vector<std::string> messages;
  for (int i = 0; i < 3; ++i) {
    std::string message = systemd.next(15s);
    if (message.empty()) break;
    messages.push_back(message);
  }
  ASSERT_EQ(messages.size(), 3u) << agent.err();
  EXPECT_EQ(messages[0], "READY=1\nMAINPID=" + std::to_string(supervisor));
  EXPECT_EQ(messages[1], "WATCHDOG=1");
  EXPECT_EQ(messages[2], "WATCHDOG=1");
  EXPECT_GT(readings(), 0);
}

}  // namespace
