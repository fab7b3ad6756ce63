// The real quorvaneagent run as a user runs it: from <root>/bin of an
// installation tree, against a real database and simulated access points.
#ifndef QUORVANE_TESTS_E2E_AGENT_TREE_H_
#define QUORVANE_TESTS_E2E_AGENT_TREE_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/database.h"
#include "tests/support/process.h"
#include "tests/support/snmpsim.h"

namespace e2e {

// Seconds the test build of the agent pauses between cycles.
inline constexpr int32_t kPollInterval = QUORVANE_TEST_POLL_INTERVAL;

// How the agent reaches the test database.
enum class Access { kEmbedded, kServer };

// An inventory row and its desired levels.
struct InventoryAp {
  std::string mac;
  std::string address;
  int version = 1;
  std::string community = "public";
  std::string user;
  int level = 0;
  int authprot = 0;
  std::string authpass;
  int privprot = 0;
  std::string privpass;
  // cck, ofdm, radio 2, client 1, client 2
  int levels[5] = {1, 2, 3, 4, 5};
};
void add_to_inventory(const qtest::TestDatabase& db, const InventoryAp& ap);

// The MACs of interface 3 of the simulated access points ap1.snmprec and
// ap2.snmprec (and of the access points bench/make-access-point.py makes).
inline constexpr char kAp1Mac[] = "00:3A:99:A1:00:03";
inline constexpr char kAp2Mac[] = "00:3A:99:B2:00:03";

// A simulated access point serving the data file (a path; see
// qtest::snmpsim_data_file): over version 2c to community "public", or with
// `v3` only to the version 3 user of v3_ap.
std::unique_ptr<qtest::SnmpSim> serve(const std::string& data_file, bool v3 = false);

// Inventory rows for a served access point: version 2c with community
// "public", or version 3 as user "shaaes" with SHA and AES.
InventoryAp v2c_ap(const std::string& mac, const std::string& address);
InventoryAp v3_ap(const std::string& mac, const std::string& address);

class AgentTree {
 public:
  AgentTree(const qtest::TestDatabase& db, Access access);
  ~AgentTree();
  AgentTree(const AgentTree&) = delete;
  AgentTree& operator=(const AgentTree&) = delete;

  // Writes the tree's settings file, conf/quorvaneagent.conf.
  void write_settings(const std::string& text) const;
  // Adds (or replaces) an environment variable of every later run.
  void set_env(const std::string& name, const std::string& value);
  // Lets the SNMP library give up on a silent access point after one
  // second and no retry (its own configuration file, in the tree), so that
  // cycles with one stay short.
  void quick_snmp_timeouts();

  // quorvaneagent -s; its status and both output streams.
  qtest::RunResult set_mode() const;

  // Starts the daemon, lets `cycles` workers run to their end, stops the
  // supervisor during its pause and returns once no worker runs. Every
  // cycle's output accumulates in out() and err().
  void daemon_cycles(int cycles);

  // Starts the daemon and returns its supervisor's id once the pid file
  // names it; the caller watches and signals its processes. The supervisor
  // (the latest one started) is killed on destruction, with its workers.
  pid_t start_daemon();
  // The worker the cycle lock names while it runs, or -1 (between cycles
  // the lock names the child that takes apply-now requests instead).
  pid_t running_worker() const;
  // The child of the pause the cycle lock names while it runs, or -1.
  pid_t pause_child() const;
  // The tree's file at a path relative to its root, such as "logs/x".
  std::string file(const std::string& name) const { return root_.file(name); }

  std::string out() const;
  std::string err() const;

 private:
  qtest::RunOptions options() const;

  qtest::TempDir root_;
  std::vector<std::pair<std::string, std::string>> env_;
  // Through the server, the file stays open there a moment after the
  // agent's last attachment has gone.
  std::string server_database_;
  // The supervisor while it runs; only that one is stopped on destruction,
  // since a stopped one's id may already belong to another process.
  pid_t supervisor_ = -1;
};

// The notification socket a service manager (systemd) offers, bound in the
// agent's tree and named to its later runs by NOTIFY_SOCKET; it goes with
// the object.
class NotifySocket {
 public:
  explicit NotifySocket(AgentTree& agent);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool ready() const { return fd_ >= 0; }
  // The next message the agent sent ("READY=1...", "WATCHDOG=1"), waiting
  // at most `wait` for it; "" when none came.
  std::string next(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

}  // namespace e2e

#endif  // QUORVANE_TESTS_E2E_AGENT_TREE_H_
