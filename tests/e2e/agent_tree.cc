#include "tests/e2e/agent_tree.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace e2e {

namespace {

using namespace std::chrono_literals;

// The test build of the agent pauses QUORVANE_TEST_POLL_INTERVAL seconds
// between cycles and takes QUORVANE_TEST_TIME, when set, as its clock (see
// qtest::FixedClock); everything else is the program users get.
const std::string kAgent = qtest::binary_dir() + "/tests/bin/quorvaneagent-fast";

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::unique_ptr<qtest::SnmpSim> serve(const std::string& data_file, bool v3) {
  qtest::SnmpSimOptions options;
  // The simulator needs a community of its own to tell that it is up.
  options.communities = {{v3 ? "probe" : "public", data_file}};
  if (v3) {
    options.v3_data_file = data_file;
    options.v3_users = {{"shaaes", "SHA", "shaaes-auth-phrase", "AES", "shaaes-priv-phrase"}};
  }
  return std::make_unique<qtest::SnmpSim>(options);
}

InventoryAp v2c_ap(const std::string& mac, const std::string& address) {
  InventoryAp ap;
  ap.mac = mac;
  ap.address = address;
  return ap;
}

InventoryAp v3_ap(const std::string& mac, const std::string& address) {
  InventoryAp ap = v2c_ap(mac, address);
  ap.version = 3;
  ap.community = "";
  ap.user = "shaaes";
  ap.level = 3;
  ap.authprot = 2;
  ap.authpass = "shaaes-auth-phrase";
  ap.privprot = 2;
  ap.privpass = "shaaes-priv-phrase";
  return ap;
}

void add_to_inventory(const qtest::TestDatabase& db, const InventoryAp& ap) {
  db.exec(
      "INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity, "
      "snmpv3username, snmpv3securitylevel, snmpv3authprot, snmpv3authpassphrase, "
      "snmpv3privprot, snmpv3privpassphrase, timeouts) VALUES (" +
      quoted(ap.mac) + ", " + quoted(ap.address) + ", " + std::to_string(ap.version) + ", " +
      quoted(ap.community) + ", " + quoted(ap.user) + ", " + std::to_string(ap.level) + ", " +
      std::to_string(ap.authprot) + ", " + quoted(ap.authpass) + ", " +
      std::to_string(ap.privprot) + ", " + quoted(ap.privpass) + ", 3)");
  std::string levels;
  for (int level : ap.levels) levels += ", " + std::to_string(level);
  db.exec("INSERT INTO txlevels VALUES (" + quoted(ap.mac) + levels + ")");
}

AgentTree::AgentTree(const qtest::TestDatabase& db, Access access) {
  mkdir(root_.file("bin").c_str(), 0755);
  mkdir(root_.file("logs").c_str(), 0755);
  if (access == Access::kEmbedded) {
    env_ = qtest::agent_env_embedded(db);
  } else {
    env_ = qtest::agent_env_server(db);
    server_database_ = db.path();
  }
}

void AgentTree::write_settings(const std::string& text) const {
  mkdir(root_.file("conf").c_str(), 0755);
  qtest::write_file(root_.file("conf/quorvaneagent.conf"), text);
}

void AgentTree::set_env(const std::string& name, const std::string& value) {
  for (auto& entry : env_) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  env_.emplace_back(name, value);
}

void AgentTree::quick_snmp_timeouts() {
  mkdir(root_.file("snmp").c_str(), 0755);
  qtest::write_file(root_.file("snmp/snmp.conf"), "timeout 1\nretries 0\n");
  set_env("SNMPCONFPATH", root_.file("snmp"));
}

AgentTree::~AgentTree() {
  if (supervisor_ <= 0) return;
  kill(supervisor_, SIGSTOP);
  std::vector<pid_t> workers = qtest::child_pids(supervisor_);
  kill(supervisor_, SIGKILL);
  for (pid_t worker : workers) kill(worker, SIGKILL);
}

pid_t AgentTree::start_daemon() {
  std::string pid_file = root_.file("logs/quorvaneagent.pid");
  std::string before = qtest::read_file(pid_file);
  std::string command =
      "exec '" + kAgent + "' -p >>'" + root_.file("out") + "' 2>>'" + root_.file("err") + "'";
  qtest::RunResult launcher = qtest::run({"/bin/sh", "-c", command}, options());
  EXPECT_EQ(launcher.exit_status, 0) << launcher.err << err();
  if (launcher.exit_status != 0) return -1;
  // The launcher returns once the file names the supervisor.
  std::string text = qtest::read_file(pid_file);
  EXPECT_NE(text, before);
  supervisor_ = text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  return supervisor_;
}

qtest::RunOptions AgentTree::options() const {
  qtest::RunOptions options;
  options.cwd = root_.file("bin");
  for (const auto& [name, value] : env_) options.env[name] = value;
  options.timeout = 120s;
  return options;
}

qtest::RunResult AgentTree::set_mode() const { return qtest::run({kAgent, "-s"}, options()); }

void AgentTree::daemon_cycles(int cycles) {
  // A pid file left by an earlier start would name a supervisor long gone.
  std::string pid_file = root_.file("logs/quorvaneagent.pid");
  unlink(pid_file.c_str());
  // As for the cycle lock, which names the running worker.
  std::string cycle_lock = root_.file("logs/quorvaneagent.cycle");
  unlink(cycle_lock.c_str());
  std::string command =
      "exec '" + kAgent + "' -p >>'" + root_.file("out") + "' 2>>'" + root_.file("err") + "'";
  qtest::RunResult launcher = qtest::run({"/bin/sh", "-c", command}, options());
  ASSERT_EQ(launcher.exit_status, 0) << launcher.err;
  ASSERT_TRUE(qtest::wait_until([&] { return !qtest::read_file(pid_file).empty(); }, 10s));
  pid_t supervisor = static_cast<pid_t>(std::stol(qtest::read_file(pid_file)));
  supervisor_ = supervisor;

  // Count the workers that end by the cycle lock, which names each worker
  // and, between cycles, the child taking apply-now requests (its id
  // followed by " levels"); a name moves on only once its holder is reaped.
  // A worker ended when a child of the pause follows it, or another worker
  // does; a child of the pause following another means a worker came and
  // went between them unseen, however short its life.
  auto is_pause = [](const std::string& holder) { return holder.find(" levels") != std::string::npos; };
  std::string holder = qtest::read_file(cycle_lock);
  auto deadline = std::chrono::steady_clock::now() + 60s * cycles;
  for (int ended = 0; ended < cycles;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "cycles did not end\n" << err();
    ASSERT_TRUE(qtest::process_running(supervisor)) << "the supervisor ended\n" << err();
    std::string now = qtest::read_file(cycle_lock);
    // Empty for a moment while the supervisor rewrites it.
    if (!now.empty() && now != holder) {
      if (is_pause(now) || (!holder.empty() && !is_pause(holder))) ++ended;
      holder = now;
    }
    usleep(20000);
  }
  // The supervisor now pauses before its next fork: freeze it, so that it
  // forks no more, then stop it, the child of its pause and any worker a
  // late poll let it start. They are asked with SIGTERM, which the child of
  // the pause takes only once out of the database (a process killed inside
  // the embedded engine could leave this test's later attaches waiting).
  kill(supervisor, SIGSTOP);
  std::vector<pid_t> late = qtest::child_pids(supervisor);
  kill(supervisor, SIGKILL);
  supervisor_ = -1;
  ASSERT_TRUE(qtest::wait_until([&] { return !qtest::process_running(supervisor); }, 10s));
  for (pid_t worker : late) {
    kill(worker, SIGTERM);
    if (!qtest::wait_until([&] { return !qtest::process_running(worker); }, 10s)) {
      kill(worker, SIGKILL);
      qtest::wait_until([&] { return !qtest::process_running(worker); }, 10s);
    }
  }
  // The test reads the file embedded next: wait until the server, whose
  // attachment the killed child of the pause held, has let go of it.
  if (!server_database_.empty()) {
    int fd = open(server_database_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      qtest::wait_until([&] { return flock(fd, LOCK_EX | LOCK_NB) == 0; }, 10s);
      flock(fd, LOCK_UN);
      close(fd);
    }
  }
}

pid_t AgentTree::running_worker() const {
  std::string holder = qtest::read_file(root_.file("logs/quorvaneagent.cycle"));
  if (holder.empty() || holder.find_first_not_of("0123456789") != std::string::npos) return -1;
  pid_t worker = static_cast<pid_t>(std::stol(holder));
  return qtest::process_running(worker) ? worker : -1;
}

pid_t AgentTree::pause_child() const {
  const std::string holder = qtest::read_file(root_.file("logs/quorvaneagent.cycle"));
  const size_t digits = holder.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos || holder.compare(digits, std::string::npos, " levels") != 0) {
    return -1;
  }
  pid_t child = static_cast<pid_t>(std::stol(holder));
  return qtest::process_running(child) ? child : -1;
}

std::string AgentTree::out() const { return qtest::read_file(root_.file("out")); }
std::string AgentTree::err() const { return qtest::read_file(root_.file("err")); }

NotifySocket::NotifySocket(AgentTree& agent) {
  const std::string path = agent.file("notify");
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return;
  std::copy(path.begin(), path.end(), address.sun_path);
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  agent.set_env("NOTIFY_SOCKET", path);
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) close(fd_);
}

std::string NotifySocket::next(std::chrono::milliseconds wait) {
  if (fd_ < 0) return "";
  const auto ms = wait.count();
  timeval limit = {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  // A zero time-out would mean none: wait a moment at least.
  if (ms <= 0) limit = {0, 1000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[256];
  ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

}  // namespace e2e
