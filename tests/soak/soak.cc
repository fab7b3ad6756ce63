// The fault soak: the agent's daemon against the Firebird server and two
// simulated access points, with faults injected while it cycles, and a
// count of the readings lost and stored twice under each fault.
//
//   quorvane-soak [--cycles N] [--short] [--faults NAME,...]
//   quorvane-soak --relay TARGET_PORT     (the database relay; see relay.h)
//
// The agent is the test build (quorvaneagent-fast: a pause of
// QUORVANE_TEST_POLL_INTERVAL seconds between cycles, everything else the
// program users get), with spooling on and its deadlines shortened by its
// settings. It reaches the server through a relay of the soak's own, which
// the soak cuts to take the database away: the shared server keeps running.
// The faults, in turn, each while a cycle polls:
//   kill9-worker  the worker killed (SIGKILL)
//   kill9-poller  the worker's poller killed
//   stop-poller   the poller stopped (SIGSTOP) until its cycle ends, then
//                 continued (SIGCONT)
//   db-away       the database unreachable for 10 cycles (--short: 3)
//   restart       the supervisor killed and a new daemon started at once,
//                 the old worker still running
//   sighup        SIGHUP to every process of the daemon
//   sigterm       SIGTERM to every process; the daemon is started again
//   mail-poison   every alert raised again while the mail server refuses
//                 any message that names one client
//   mail-silent   the mail server accepts a connection and never answers
// The short form runs each fault once over fewer cycles.
//
// Prints each fault with its time and what it met, then per fault the
// cycles, the readings expected and stored, lost and stored twice (see
// ledger.h), against what the fault may cost. Exits 1 when an expectation
// fails, 2 when the world cannot be set up, 77 (skipped) without the
// server's password.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/odbc.h"
#include "tests/soak/ledger.h"
#include "tests/soak/relay.h"
#include "tests/support/database.h"
#include "tests/support/native_ap.h"
#include "tests/support/process.h"
#include "tests/support/smtp_server.h"

namespace soak {
namespace {

using namespace std::chrono_literals;

constexpr int kPollInterval = QUORVANE_TEST_POLL_INTERVAL;
// The exit status ctest takes for a skipped test.
constexpr int kSkipped = 77;
constexpr int kPollerDeadline = 4;
constexpr int kWorkerDeadline = 40;
constexpr int kMailDeadline = 5;
// How long past its deadline a step may take to end: the check is that it
// ends, not how fast the machine is.
constexpr double kSlack = 3.0;
constexpr char kFirebirdPort[] = "3050";

const std::string kAgent = qtest::binary_dir() + "/tests/bin/quorvaneagent-fast";

// Set by SIGINT and SIGTERM: the soak stops where it waits next, stops
// everything it started and reports what it counted so far.
volatile sig_atomic_t interrupted = 0;
extern "C" void on_interrupt(int) { interrupted = 1; }

struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string utc(double at) {
  std::time_t t = static_cast<std::time_t>(at);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string client_mac(int ap, int i) {
  char text[24];
  std::snprintf(text, sizeof text, "02:%02X:%02X:%02X:%02X:5E", ap, (i >> 16) & 0xFF,
                (i >> 8) & 0xFF, i & 0xFF);
  return text;
}

// ---------------------------------------------------------------------------
// The daemon's processes, as seen in /proc: every process of the agent
// program whose working directory is the tree's bin/.

struct Proc {
  pid_t pid = 0;
  pid_t ppid = 0;
};

std::string link_target(const std::string& path) {
  char buffer[4096];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// Parent and state from /proc/<pid>/stat; false when gone.
bool stat_of(pid_t pid, pid_t* ppid, char* state) {
  std::string text = qtest::read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 > text.size()) return false;
  std::istringstream rest(text.substr(close + 2));
  long parent = 0;
  if (!(rest >> *state >> parent)) return false;
  *ppid = static_cast<pid_t>(parent);
  return true;
}

class Watcher {
 public:
  // cycle_file: where the supervisor names each worker it forks.
  Watcher(const std::string& bin_dir, const std::string& cycle_file)
      : bin_dir_(bin_dir), cycle_file_(cycle_file) {}

  void add_supervisor(pid_t pid) { supervisors_.insert(pid); }

  // One look at /proc: workers and pollers that appeared or ended.
  void tick() {
    const double t = now();
    std::set<pid_t> alive;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return;
    std::vector<Proc> found;
    while (const dirent* entry = readdir(dir)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (*end != '\0' || pid <= 0) continue;
      const std::string base = std::string("/proc/") + entry->d_name;
      if (link_target(base + "/cwd") != bin_dir_) continue;
      std::string exe = link_target(base + "/exe");
      if (exe.compare(0, kAgent.size(), kAgent) != 0) continue;
      Proc p;
      p.pid = static_cast<pid_t>(pid);
      char state = '?';
      if (!stat_of(p.pid, &p.ppid, &state) || state == 'Z') continue;
      found.push_back(p);
    }
    closedir(dir);
    for (const Proc& p : found) alive.insert(p.pid);
    // Between cycles the file names the child that takes apply-now
    // requests, its id followed by " levels": no worker, never counted.
    const std::string holder = qtest::read_file(cycle_file_);
    const bool pause_child = holder.find(" levels") != std::string::npos;
    const pid_t named = pause_child ? 0 : static_cast<pid_t>(std::atol(holder.c_str()));
    const pid_t pausing = pause_child ? static_cast<pid_t>(std::atol(holder.c_str())) : 0;
    for (const Proc& p : found) {
      if (supervisors_.count(p.pid) != 0 || p.ppid == getpid()) continue;  // launcher
      if (workers_.count(p.pid) != 0 || pollers_.count(p.pid) != 0) continue;
      if (p.pid == pausing) continue;
      // A worker's parent is a supervisor, or gone (a killed supervisor's
      // worker runs on); a poller's is a worker. Ids wrap, so a child's id
      // may be the lower.
      if (alive.count(p.ppid) != 0 && supervisors_.count(p.ppid) == 0) {
        pollers_[p.pid] = p.ppid;
        continue;
      }
      // A supervisor's child is a worker or the pause's child, and only the
      // cycle file tells which; the supervisor writes it just after the
      // fork, so a child it does not name yet waits for a later look (on a
      // loaded machine that moment is long enough to be seen).
      if (supervisors_.count(p.ppid) != 0 && p.pid != named) {
        unnamed_.emplace(p.pid, t);
        continue;
      }
      WorkerLife life;
      life.pid = p.pid;
      const auto seen = unnamed_.find(p.pid);
      life.start = seen != unnamed_.end() ? seen->second : t;
      workers_[p.pid] = life;
    }
    for (auto it = unnamed_.begin(); it != unnamed_.end();) {
      it = alive.count(it->first) != 0 && workers_.count(it->first) == 0 ? std::next(it)
                                                                         : unnamed_.erase(it);
    }
    // A worker may come and go between two looks (without the database
    // a cycle is short); the supervisor names each one it forks.
    if (named > 0 && workers_.count(named) == 0 && supervisors_.count(named) == 0 &&
        alive.count(named) == 0) {
      WorkerLife life;
      life.pid = named;
      life.start = last_tick_ != 0 ? last_tick_ : t;
      workers_[named] = life;
    }
    for (auto& [pid, life] : workers_) {
      if (life.end == 0 && alive.count(pid) == 0) life.end = t;
    }
    alive_ = alive;
    last_tick_ = t;
  }

  // Ticks for the given time.
  void watch(double seconds) {
    const double end = now() + seconds;
    do {
      if (interrupted) throw Interrupted();
      tick();
      usleep(20000);
    } while (now() < end);
  }

  // Ticks until cond holds or the time is up; cond's last value.
  bool wait(const std::function<bool()>& cond, double seconds) {
    const double end = now() + seconds;
    while (true) {
      if (interrupted) throw Interrupted();
      tick();
      if (cond()) return true;
      if (now() >= end) return false;
      usleep(20000);
    }
  }

  bool running(pid_t pid) const { return alive_.count(pid) != 0; }

  // The worker running now (the latest), or 0.
  pid_t current_worker() const {
    pid_t latest = 0;
    double started = 0;
    for (const auto& [pid, life] : workers_) {
      if (life.end == 0 && life.start >= started) {
        latest = pid;
        started = life.start;
      }
    }
    return latest;
  }
  pid_t poller_of(pid_t worker) const {
    for (const auto& [pid, parent] : pollers_) {
      if (parent == worker && running(pid)) return pid;
    }
    return 0;
  }
  const WorkerLife& life(pid_t worker) const { return workers_.at(worker); }

  // Workers that started at or after t and have ended.
  int ended_since(double t) const {
    int n = 0;
    for (const auto& [pid, life] : workers_) n += life.start >= t && life.end != 0;
    return n;
  }

  std::vector<WorkerLife> workers() const {
    std::vector<WorkerLife> all;
    for (const auto& [pid, life] : workers_) all.push_back(life);
    return all;
  }
  std::vector<pid_t> daemon_processes() const {
    return std::vector<pid_t>(alive_.begin(), alive_.end());
  }

 private:
  std::string bin_dir_;
  std::string cycle_file_;
  double last_tick_ = 0;
  std::set<pid_t> supervisors_;
  std::map<pid_t, WorkerLife> workers_;
  // Children of a supervisor not yet named in the cycle file, with when
  // each was first seen.
  std::map<pid_t, double> unnamed_;
  std::map<pid_t, pid_t> pollers_;  // poller -> its worker
  std::set<pid_t> alive_;
};

// The time of the last request an access point logged: its last line's
// first word. The log grows all along; only its end is read.
double last_request(const std::string& log) {
  std::ifstream in(log, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (size <= 0) return 0;
  const std::streamoff tail = std::min<std::streamoff>(size, 512);
  in.seekg(size - tail);
  std::string text(static_cast<size_t>(tail), '\0');
  in.read(&text[0], tail);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t line = text.rfind('\n');
  return std::atof(text.c_str() + (line == std::string::npos ? 0 : line + 1));
}

// ---------------------------------------------------------------------------

struct Options {
  int cycles = 150;
  bool short_form = false;
  std::vector<std::string> faults;  // empty: all of them
};

struct FaultRecord {
  Window window;
  double at = 0;
  std::string what;
  std::vector<std::string> failures;  // expectations of its own that failed
};

class Soak {
 public:
  explicit Soak(const Options& options)
      : options_(options),
        clients_per_ap_(options.short_form ? 60 : 120),
        settle_cycles_(options.short_form ? 1 : 2),
        watcher_(tree_.file("bin"), tree_.file("logs/quorvaneagent.cycle")) {}

  int run();

 private:
  void set_up();
  void write_settings(int mail_port);
  void start_daemon();
  std::string db_name() const;
  qtest::RunOptions agent_options() const;
  qtest::Rows query(const std::string& sql) const;
  void as_console(const std::string& sql) const;
  long scalar(const std::string& sql) const;

  // Waits for a worker that started after t to be polling both access
  // points, or with with_poller, to be polling with its poller still
  // there; its id, or 0 when none comes.
  pid_t worker_polling(double after, bool with_poller = false);
  // Waits until n workers that started at or after t have ended.
  bool cycles_end(int n, double t);
  // Switches the relay and waits until it says it did.
  bool switch_relay(int signal_number, const char* word);
  void note(FaultRecord* fault, const std::string& text);
  void fail(FaultRecord* fault, const std::string& text);
  // A fault that meets a worker; its window begins with that worker.
  FaultRecord* begin_fault(const std::string& name, long allowed_lost, pid_t met);
  // A fault between two cycles: waits for the pause after a cycle.
  FaultRecord* begin_fault_between_cycles(const std::string& name);
  // After a change to the settings or the database: the time from which a
  // worker is sure to have begun after the change (see ended_since).
  double changed_before_next_worker();

  void kill9_worker();
  void kill9_poller();
  void stop_poller();
  void db_away(int cycles);
  void restart();
  void sighup();
  void sigterm();
  void mail_poison();
  void mail_silent();
  // Waits a few cycles for every alert to be mailed or refused.
  void drain_mail(FaultRecord* f);
  void finish();
  bool report();

  Options options_;
  // Enough that a poll takes long enough to be met by a fault.
  int clients_per_ap_;
  // Cycles each fault waits for once it is over, before the next one.
  int settle_cycles_;
  qtest::TempDir tree_;
  Watcher watcher_;
  std::unique_ptr<qtest::TestDatabase> db_;
  std::unique_ptr<qtest::NativeAp> ap_[2];
  std::string ap_mac_[2] = {"00:3A:99:A1:00:03", "00:3A:99:B2:00:03"};
  std::unique_ptr<qtest::SmtpServer> smtp_;
  std::unique_ptr<qtest::Background> relay_;
  int silent_listener_ = -1;
  int relay_port_ = 0;
  pid_t supervisor_ = 0;
  double began_ = 0;
  std::vector<FaultRecord> faults_;
  std::vector<std::string> failures_;  // of the run as a whole
  std::string poisoned_client_;
};

std::string Soak::db_name() const {
  return "127.0.0.1/" + std::to_string(relay_port_) + ":" + db_->path();
}

qtest::RunOptions Soak::agent_options() const {
  qtest::RunOptions o;
  o.cwd = tree_.file("bin");
  o.env = {{"QUORVANE_DB_DRIVER", kDriverName},
           {"QUORVANE_DB_NAME", db_name()},
           {"QUORVANE_DB_USER", "quorvaneagent"},
           {"QUORVANE_DB_PASSWORD", qtest::server_password()}};
  o.timeout = 30s;
  return o;
}

// The soak reads as the console does, through the server directly, never
// through the relay.
qtest::Rows Soak::query(const std::string& sql) const {
  return qtest::odbc_query(std::string("DRIVER=") + kDriverName + ";DBNAME=127.0.0.1:" +
                               db_->path() + ";UID=quorvaneweb;PWD=" + qtest::server_password(),
                           sql);
}

// As the console does it, with the console's login.
void Soak::as_console(const std::string& sql) const {
  qtest::odbc_exec(std::string("DRIVER=") + kDriverName + ";DBNAME=127.0.0.1:" + db_->path() +
                       ";UID=quorvaneweb;PWD=" + qtest::server_password(),
                   sql);
}

long Soak::scalar(const std::string& sql) const {
  qtest::Rows rows = query(sql);
  return rows.empty() || rows[0].empty() ? 0 : std::atol(rows[0][0].value_or("0").c_str());
}

void Soak::write_settings(int mail_port) {
  qtest::write_file(tree_.file("conf/quorvaneagent.conf"),
                    "spool = yes\n"
                    "poller_deadline = " +
                        std::to_string(kPollerDeadline) +
                        "\n"
                        "worker_deadline = " +
                        std::to_string(kWorkerDeadline) +
                        "\n"
                        "mail_deadline = " +
                        std::to_string(kMailDeadline) +
                        "\n"
                        "mail_to = soak@example.org\n"
                        "mail_server = 127.0.0.1\n"
                        "mail_port = " +
                        std::to_string(mail_port) + "\n");
}

void Soak::set_up() {
  for (const char* dir : {"bin", "logs", "conf"}) mkdir(tree_.file(dir).c_str(), 0755);
  db_ = std::make_unique<qtest::TestDatabase>();

  for (int i = 0; i < 2; ++i) {
    const std::string data = tree_.file("ap" + std::to_string(i + 1) + ".snmprec");
    qtest::RunResult made =
        qtest::run({"/usr/bin/python3", qtest::source_dir() + "/bench/make-access-point.py",
                    std::to_string(i + 1), std::to_string(clients_per_ap_), data});
    if (made.exit_status != 0) throw std::runtime_error("make-access-point.py: " + made.err);
    qtest::NativeApOptions ap;
    ap.data_file = data;
    ap.request_log = tree_.file("ap" + std::to_string(i + 1) + ".requests");
    if (i == 0) {
      ap.community = "public";
    } else {
      ap.v3_user = {"shaaes", "SHA", "shaaes-auth-phrase", "AES", "shaaes-priv-phrase"};
    }
    ap_[i] = std::make_unique<qtest::NativeAp>(ap);
  }
  // Inventory as the console writes it, before anything holds the file.
  db_->exec_all({
      "INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity) VALUES (" +
          quoted(ap_mac_[0]) + ", " + quoted(ap_[0]->address()) + ", 1, 'public')",
      "INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpv3username, "
      "snmpv3securitylevel, snmpv3authprot, snmpv3authpassphrase, snmpv3privprot, "
      "snmpv3privpassphrase) VALUES (" +
          quoted(ap_mac_[1]) + ", " + quoted(ap_[1]->address()) +
          ", 3, 'shaaes', 3, 2, 'shaaes-auth-phrase', 2, 'shaaes-priv-phrase')",
      "INSERT INTO txlevels VALUES (" + quoted(ap_mac_[0]) + ", 1, 2, 3, 4, 5)",
      "INSERT INTO txlevels VALUES (" + quoted(ap_mac_[1]) + ", 1, 2, 3, 4, 5)",
  });

  // A client whose readings are weak (-40 - i % 55 dBm, weak at -80 and
  // below): its alerts are the ones the mail server refuses.
  poisoned_client_ = client_mac(1, 45);
  smtp_ =
      std::make_unique<qtest::SmtpServer>(qtest::SmtpServer::Mode::kRefuseMarked, poisoned_client_);
  if (!smtp_->ready()) throw std::runtime_error("the SMTP server did not start: " + smtp_->log());
  // A mail server that takes connections and never says a word.
  silent_listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (silent_listener_ < 0 ||
        bind(silent_listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(silent_listener_, 8) != 0 || fcntl(silent_listener_, F_SETFL, O_NONBLOCK) != 0) {
      throw std::runtime_error("no silent mail server");
    }
  }

  relay_ = std::make_unique<qtest::Background>(
      std::vector<std::string>{qtest::binary_dir() + "/tests/bin/quorvane-soak", "--relay",
                               kFirebirdPort},
      qtest::RunOptions{}, tree_.file("relay.out"), tree_.file("relay.err"));
  if (!qtest::wait_until(
          [&] {
            return qtest::read_file(tree_.file("relay.out")).find("relaying on") !=
                   std::string::npos;
          },
          10s)) {
    throw std::runtime_error("the relay did not start: " +
                             qtest::read_file(tree_.file("relay.err")));
  }
  std::string out = qtest::read_file(tree_.file("relay.out"));
  relay_port_ = std::atoi(out.substr(out.rfind(':') + 1).c_str());
  write_settings(smtp_->port());
}

void Soak::start_daemon() {
  const std::string command = "exec '" + kAgent + "' -p >>'" + tree_.file("agent.out") + "' 2>>'" +
                              tree_.file("agent.err") + "'";
  qtest::RunResult launcher = qtest::run({"/bin/sh", "-c", command}, agent_options());
  if (launcher.exit_status != 0) {
    throw std::runtime_error("the daemon did not start: " + launcher.err +
                             qtest::read_file(tree_.file("agent.err")));
  }
  supervisor_ =
      static_cast<pid_t>(std::atol(qtest::read_file(tree_.file("logs/quorvaneagent.pid")).c_str()));
  watcher_.add_supervisor(supervisor_);
  watcher_.tick();
}

pid_t Soak::worker_polling(double after, bool with_poller) {
  pid_t found = 0;
  watcher_.wait(
      [&] {
        pid_t worker = watcher_.current_worker();
        if (worker == 0 || watcher_.life(worker).start < after) return false;
        const double started = watcher_.life(worker).start;
        const bool ap1 = last_request(tree_.file("ap1.requests")) >= started;
        const bool ap2 = last_request(tree_.file("ap2.requests")) >= started;
        // The poller takes one access point and ends once it has its
        // result: it is caught while it is there.
        if (with_poller ? !(ap1 || ap2) || watcher_.poller_of(worker) == 0 : !(ap1 && ap2)) {
          return false;
        }
        found = worker;
        return true;
      },
      3.0 * (kWorkerDeadline + kPollInterval));
  return found;
}

bool Soak::cycles_end(int n, double t) {
  return watcher_.wait([&] { return watcher_.ended_since(t) >= n; },
                       n * (kWorkerDeadline + kPollInterval + 5.0));
}

bool Soak::switch_relay(int signal_number, const char* word) {
  auto said = [&] {
    std::istringstream lines(qtest::read_file(tree_.file("relay.out")));
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line == word;
    return n;
  };
  const int before = said();
  kill(relay_->pid(), signal_number);
  return qtest::wait_until([&] { return said() > before; }, 10s);
}

void Soak::note(FaultRecord* fault, const std::string& text) {
  fault->what += (fault->what.empty() ? "" : "; ") + text;
  std::printf("           %s\n", text.c_str());
  std::fflush(stdout);
}

void Soak::fail(FaultRecord* fault, const std::string& text) {
  fault->failures.push_back(text);
  std::printf("           FAILED: %s\n", text.c_str());
  std::fflush(stdout);
}

FaultRecord* Soak::begin_fault(const std::string& name, long allowed_lost, pid_t met) {
  FaultRecord fault;
  fault.at = now();
  fault.window.fault = name;
  fault.window.allowed_lost = allowed_lost;
  // The window begins with the cycle the fault meets.
  fault.window.start = met != 0 ? std::min(fault.at, watcher_.life(met).start) : fault.at;
  // Windows stay in order even when a fault meets a cycle that began
  // before the previous fault.
  if (!faults_.empty())
    fault.window.start = std::max(fault.window.start, faults_.back().window.start);
  faults_.push_back(fault);
  std::printf("%8.1f s  %s  %s\n", fault.at - began_, utc(fault.at).c_str(), name.c_str());
  std::fflush(stdout);
  return &faults_.back();
}

double Soak::changed_before_next_worker() {
  // No look at /proc ran while the change was made: a worker that began
  // meanwhile (and may have read the world before the change) is first
  // seen now, and so does not count as one that began after it.
  watcher_.tick();
  return now();
}

FaultRecord* Soak::begin_fault_between_cycles(const std::string& name) {
  watcher_.wait([&] { return watcher_.current_worker() == 0; }, kWorkerDeadline + kSlack);
  double last_end = 0;
  for (const WorkerLife& life : watcher_.workers()) last_end = std::max(last_end, life.end);
  FaultRecord* fault = begin_fault(name, 0, 0);
  // Readings carry whole seconds: a second past the last cycle's end, and
  // still a second before the next begins (the pause is longer), no
  // reading of either falls on the wrong side.
  if (last_end != 0) fault->window.start = std::max(fault->window.start, last_end + 1.0);
  return fault;
}

// The faults. Each meets a worker while it polls, unless it says otherwise,
// and returns once the daemon cycles again.

void Soak::kill9_worker() {
  pid_t worker = worker_polling(now());
  FaultRecord* f = begin_fault("kill9-worker", 2L * clients_per_ap_, worker);
  if (worker == 0) return fail(f, "no cycle came to be killed");
  kill(worker, SIGKILL);
  note(f, "worker " + std::to_string(worker) + " killed " +
              std::to_string(static_cast<int>((now() - watcher_.life(worker).start) * 1000)) +
              " ms into its cycle");
  if (!cycles_end(settle_cycles_, now())) fail(f, "the daemon did not cycle again");
}

void Soak::kill9_poller() {
  pid_t worker = worker_polling(now(), true);
  FaultRecord* f = begin_fault("kill9-poller", clients_per_ap_, worker);
  pid_t poller = worker != 0 ? watcher_.poller_of(worker) : 0;
  if (poller == 0) return fail(f, "no poller came to be killed");
  kill(poller, SIGKILL);
  note(f, "poller " + std::to_string(poller) + " of worker " + std::to_string(worker) + " killed");
  if (!cycles_end(settle_cycles_, now())) fail(f, "the daemon did not cycle again");
}

void Soak::stop_poller() {
  // Stopped as soon as it is there: one that has just handed over its
  // result and is about to end would not hang anything.
  pid_t worker = 0, poller = 0;
  const double after = now();
  watcher_.wait(
      [&] {
        worker = watcher_.current_worker();
        if (worker == 0 || watcher_.life(worker).start < after) return false;
        poller = watcher_.poller_of(worker);
        return poller != 0;
      },
      3.0 * (kWorkerDeadline + kPollInterval));
  FaultRecord* f = begin_fault("stop-poller", clients_per_ap_, poller != 0 ? worker : 0);
  if (poller == 0) return fail(f, "no poller came to be stopped");
  kill(poller, SIGSTOP);
  // The worker kills its poller at the poller's deadline (a stopped
  // process dies of SIGKILL all the same) and finishes its cycle without
  // that access point; the rest of the cycle (alerts, mail) takes what it
  // takes, within the worker's own deadline.
  watcher_.wait([&] { return !watcher_.running(poller); }, kWorkerDeadline + kSlack);
  const double poller_gone = now();
  watcher_.wait([&] { return !watcher_.running(worker); }, kWorkerDeadline + kSlack);
  kill(poller, SIGCONT);
  const WorkerLife& life = watcher_.life(worker);
  const double waited = poller_gone - life.start;
  const double took = (life.end != 0 ? life.end : now()) - life.start;
  char text[200];
  std::snprintf(text, sizeof text,
                "poller %d stopped; ended by its worker %.1f s into the cycle (poller deadline "
                "%d s), the cycle %.1f s (worker deadline %d s)",
                static_cast<int>(poller), waited, kPollerDeadline, took, kWorkerDeadline);
  note(f, text);
  if (waited > kPollerDeadline + kSlack) fail(f, "the hung poller was not ended at its deadline");
  if (life.end == 0 || took >= kWorkerDeadline) {
    fail(f, "the cycle with a hung poller did not end inside its period");
  }
  if (!cycles_end(settle_cycles_, now())) fail(f, "the daemon did not cycle again");
}

void Soak::db_away(int cycles) {
  pid_t worker = worker_polling(now());
  FaultRecord* f = begin_fault("db-away", 0, worker);
  const long gaps_before = scalar("SELECT COUNT(*) FROM gaps WHERE kind = 'database_unreachable'");
  if (!switch_relay(SIGUSR1, "cut")) return fail(f, "the relay did not cut the database off");
  const double cut = now();
  note(f, "database unreachable" + std::string(worker != 0 ? " in the middle of worker " +
                                                                 std::to_string(worker) + "'s cycle"
                                                           : ""));
  if (!cycles_end(cycles, cut)) fail(f, "the daemon stopped cycling without its database");
  if (!switch_relay(SIGUSR2, "restored")) return fail(f, "the relay did not come back");
  char text[120];
  std::snprintf(text, sizeof text, "database back after %d cycles (%.1f s)",
                watcher_.ended_since(cut), now() - cut);
  note(f, text);
  if (!cycles_end(2, now())) fail(f, "the daemon did not cycle again");
  if (scalar("SELECT COUNT(*) FROM gaps WHERE kind = 'database_unreachable'") <= gaps_before) {
    fail(f, "the outage left no gap record");
  }
}

void Soak::restart() {
  pid_t worker = worker_polling(now());
  FaultRecord* f = begin_fault("restart", 0, worker);
  if (worker == 0) return fail(f, "no cycle came to restart in");
  kill(supervisor_, SIGKILL);
  const pid_t old = supervisor_;
  watcher_.wait([&] { return !watcher_.running(old); }, 5);
  start_daemon();
  note(f, "supervisor " + std::to_string(old) + " killed with worker " + std::to_string(worker) +
              " running; supervisor " + std::to_string(supervisor_) + " started at once");
  if (!cycles_end(settle_cycles_, now())) fail(f, "the new daemon did not cycle");
}

void Soak::sighup() {
  pid_t worker = worker_polling(now());
  FaultRecord* f = begin_fault("sighup", 0, worker);
  std::vector<pid_t> all = watcher_.daemon_processes();
  for (pid_t pid : all) kill(pid, SIGHUP);
  note(f, "SIGHUP to " + std::to_string(all.size()) + " processes");
  watcher_.watch(1.0);
  // A worker that died of it shows as readings lost.
  if (!watcher_.running(supervisor_)) return fail(f, "the supervisor ended on SIGHUP");
  if (!cycles_end(settle_cycles_, now())) fail(f, "the daemon did not cycle after SIGHUP");
}

void Soak::sigterm() {
  pid_t worker = worker_polling(now());
  FaultRecord* f = begin_fault("sigterm", 2L * clients_per_ap_, worker);
  std::vector<pid_t> all = watcher_.daemon_processes();
  const double sent = now();
  for (pid_t pid : all) kill(pid, SIGTERM);
  const bool ended = watcher_.wait(
      [&] {
        for (pid_t pid : all) {
          if (watcher_.running(pid)) return false;
        }
        return true;
      },
      5);
  char text[120];
  std::snprintf(text, sizeof text, "SIGTERM to %zu processes; all ended within %.2f s", all.size(),
                now() - sent);
  note(f, ended ? text : "SIGTERM to every process");
  if (!ended || now() - sent > 1.0 + 0.5)
    fail(f, "a process of the daemon outlived SIGTERM by a second");
  start_daemon();
  if (!cycles_end(settle_cycles_, now()))
    fail(f, "the daemon did not cycle after it was started again");
}

void Soak::mail_poison() {
  FaultRecord* f = begin_fault_between_cycles("mail-poison");
  const int accepted_before = smtp_->messages();
  const long refused_before = scalar("SELECT COUNT(*) FROM alerts WHERE emailed = 2");
  as_console("DELETE FROM alerts");
  note(f, "every alert deleted, to be raised again; the mail server refuses every message naming " +
              poisoned_client_);
  const double t = changed_before_next_worker();
  if (!cycles_end(2, t)) return fail(f, "the daemon did not cycle");
  const long raised = scalar("SELECT COUNT(*) FROM alerts");
  const long unmailed = scalar("SELECT COUNT(*) FROM alerts WHERE emailed = 0");
  const long refused = scalar("SELECT COUNT(*) FROM alerts WHERE emailed = 2");
  const int accepted = smtp_->messages() - accepted_before;
  note(f, std::to_string(raised) + " alerts raised, " + std::to_string(accepted) +
              " messages accepted, " + std::to_string(refused) + " alerts refused, " +
              std::to_string(unmailed) + " unmailed, after 2 cycles");
  if (raised == 0) return fail(f, "no alert was raised again");
  if (accepted == 0) fail(f, "alert mail did not flow after the poisoned alert");
  if (refused == 0 && refused_before == 0) fail(f, "no alert was refused: the poison did not bite");
  if (unmailed != 0) drain_mail(f);
}

void Soak::drain_mail(FaultRecord* f) {
  // A long list sent one alert a message may take more than one mail step.
  for (int cycle = 1; cycle <= 4; ++cycle) {
    if (!cycles_end(1, now())) return fail(f, "the daemon did not cycle");
    const long unmailed = scalar("SELECT COUNT(*) FROM alerts WHERE emailed = 0");
    if (unmailed == 0) {
      return note(f, "every alert mailed (or refused) " + std::to_string(cycle) +
                         (cycle == 1 ? " cycle" : " cycles") + " later");
    }
  }
  fail(f, "alerts stayed unmailed");
}

void Soak::mail_silent() {
  FaultRecord* f = begin_fault_between_cycles("mail-silent");
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(silent_listener_, reinterpret_cast<sockaddr*>(&address), &length);
  const int silent_port = ntohs(address.sin_port);
  // The settings are read afresh by every worker: the next one mails to a
  // server that never answers, and has alerts to mail.
  write_settings(silent_port);
  as_console("DELETE FROM alerts");
  note(f, "every alert deleted, to be raised again; the mail server on port " +
              std::to_string(silent_port) + " never answers");
  const double t = changed_before_next_worker();
  // The server takes the connection and says nothing: how long the agent
  // waits is the time from its connect to its hanging up.
  int connection = -1;
  double connected = 0, hung_up = 0;
  watcher_.wait(
      [&] {
        if (connection < 0) {
          connection = accept4(silent_listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (connection >= 0) connected = now();
        } else if (hung_up == 0) {
          char byte;
          ssize_t n = recv(connection, &byte, 1, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) hung_up = now();
        }
        return hung_up != 0 || watcher_.ended_since(t) >= 1;
      },
      kWorkerDeadline + kPollInterval + 5.0);
  if (connection >= 0) close(connection);
  if (!cycles_end(1, t)) return fail(f, "the daemon did not cycle");
  write_settings(smtp_->port());
  double cycle = 0;
  for (const WorkerLife& life : watcher_.workers()) {
    if (life.start >= t && life.end != 0) cycle = std::max(cycle, life.end - life.start);
  }
  if (connection < 0) return fail(f, "the agent did not mail");
  if (hung_up == 0) hung_up = now();
  char text[160];
  std::snprintf(
      text, sizeof text,
      "the agent waited %.1f s for the silent server (mail deadline %d s); its cycle took "
      "%.1f s",
      hung_up - connected, kMailDeadline, cycle);
  note(f, text);
  if (hung_up - connected > kMailDeadline + 0.5) fail(f, "the mail step ran past its deadline");
  drain_mail(f);
}

// Stops the daemon between two cycles, so that no cycle is cut short.
void Soak::finish() {
  watcher_.wait([&] { return watcher_.current_worker() == 0 && watcher_.ended_since(began_) > 0; },
                kWorkerDeadline);
  kill(supervisor_, SIGTERM);
  watcher_.wait([&] { return watcher_.daemon_processes().empty(); }, kWorkerDeadline);
  for (pid_t pid : watcher_.daemon_processes()) kill(pid, SIGKILL);
  watcher_.watch(0.2);
  // After cycles that reached the database the spool holds nothing: no
  // cycle, and no file a killed worker left half-written.
  DIR* spool = opendir(tree_.file("state/spool").c_str());
  std::string left;
  if (spool != nullptr) {
    while (const dirent* entry = readdir(spool)) {
      if (entry->d_name[0] != '.') left += std::string(" ") + entry->d_name;
    }
    closedir(spool);
  }
  if (!left.empty()) failures_.push_back("left in the spool at the end:" + left);
}

bool Soak::report() {
  std::vector<Window> windows = {{"baseline", began_ - 1, 0}};
  for (const FaultRecord& f : faults_) windows.push_back(f.window);
  ClientTable clients;
  for (int ap = 0; ap < 2; ++ap) {
    for (int i = 0; i < clients_per_ap_; ++i) clients[ap_mac_[ap]].push_back(client_mac(ap + 1, i));
  }
  std::vector<Reading> readings;
  for (const qtest::Row& row :
       query("SELECT apmacaddress, clientmacaddress, readingtimestamp FROM signals")) {
    readings.push_back({row[0].value_or(""), row[1].value_or(""),
                        static_cast<int32_t>(std::atol(row[2].value_or("0").c_str()))});
  }
  std::vector<WindowCount> counts = count_readings(windows, watcher_.workers(), readings, clients);

  std::printf("\n%8s  %-8s  %-13s %6s %8s %8s %6s %7s %7s  %s\n", "at (s)", "UTC", "fault",
              "cycles", "expected", "stored", "lost", "doubled", "may lose", "verdict");
  bool ok = failures_.empty();
  long lost = 0, doubled = 0;
  for (size_t w = 0; w < windows.size(); ++w) {
    const WindowCount& c = counts[w];
    const Window& window = windows[w];
    const FaultRecord* fault = w == 0 ? nullptr : &faults_[w - 1];
    std::vector<std::string> problems =
        fault != nullptr ? fault->failures : std::vector<std::string>{};
    if (c.lost > window.allowed_lost) problems.push_back("readings lost");
    if (c.doubled > 0) problems.push_back("readings stored twice");
    if (c.overlapping > 0) problems.push_back("two cycles at once");
    lost += c.lost;
    doubled += c.doubled;
    const double at = fault != nullptr ? fault->at : began_;
    std::string verdict = problems.empty() ? "ok" : "FAILED:";
    for (const std::string& p : problems) verdict += " " + p + ";";
    std::printf("%8.1f  %-8s  %-13s %6d %8ld %8ld %6ld %7ld %7ld  %s\n", at - began_,
                utc(at).c_str(), window.fault.c_str(), c.cycles, c.expected, c.stored, c.lost,
                c.doubled, window.allowed_lost, verdict.c_str());
    ok = ok && problems.empty();
  }
  for (const std::string& f : failures_) std::printf("FAILED: %s\n", f.c_str());
  std::vector<double> took;
  for (const WorkerLife& life : watcher_.workers()) {
    if (life.end != 0) took.push_back(life.end - life.start);
  }
  std::sort(took.begin(), took.end());
  if (!took.empty()) {
    std::printf(
        "\ncycle times (from a worker's start to its end): shortest %.2f s, median %.2f s, "
        "longest %.2f s\n",
        took.front(), took[took.size() / 2], took.back());
  }
  std::printf("\n%zu faults over %zu cycles in %.0f s: %ld readings lost, %ld stored twice: %s\n",
              faults_.size(), watcher_.workers().size(), now() - began_, lost, doubled,
              ok ? "every expectation held" : "EXPECTATIONS FAILED");
  return ok;
}

int Soak::run() {
  if (!qtest::server_available()) {
    std::printf(
        "skipped: QUORVANE_TEST_SERVER_PASSWORD is not set: the soak needs the Firebird "
        "server on 127.0.0.1 and the password of its logins quorvaneagent and "
        "quorvaneweb\n");
    return kSkipped;
  }
  try {
    set_up();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvane-soak: %s\n", e.what());
    return 2;
  }
  began_ = now();
  std::printf(
      "soak: %d clients on each of two access points, a cycle every %d s plus its own "
      "time, database through a relay on 127.0.0.1:%d\n",
      clients_per_ap_, kPollInterval, relay_port_);
  std::fflush(stdout);
  try {
    start_daemon();
    if (!cycles_end(settle_cycles_ + 1, began_))
      failures_.push_back("the daemon did not cycle at first");
    const int outage = options_.short_form ? 3 : 10;
    const std::vector<std::pair<std::string, std::function<void()>>> all = {
        {"kill9-worker", [&] { kill9_worker(); }},
        {"stop-poller", [&] { stop_poller(); }},
        {"db-away", [&] { db_away(outage); }},
        {"restart", [&] { restart(); }},
        {"mail-poison", [&] { mail_poison(); }},
        {"kill9-poller", [&] { kill9_poller(); }},
        {"sighup", [&] { sighup(); }},
        {"sigterm", [&] { sigterm(); }},
        {"mail-silent", [&] { mail_silent(); }},
    };
    std::vector<std::function<void()>> round;
    for (const auto& [name, fault] : all) {
      if (options_.faults.empty() || std::find(options_.faults.begin(), options_.faults.end(),
                                               name) != options_.faults.end()) {
        round.push_back(fault);
      }
    }
    size_t next = 0;
    do {
      round[next % round.size()]();
      ++next;
    } while (
        failures_.empty() &&
        (next < round.size() ||
         (!options_.short_form && static_cast<int>(watcher_.workers().size()) < options_.cycles)));
    if (!cycles_end(1, now())) failures_.push_back("the daemon did not cycle at the end");
    finish();
  } catch (const std::exception& e) {
    failures_.push_back(std::string("the soak itself failed: ") + e.what());
    if (supervisor_ > 0) kill(supervisor_, SIGKILL);
    for (pid_t pid : watcher_.daemon_processes()) kill(pid, SIGKILL);
  }
  const bool ok = report();
  if (!ok) {
    std::printf("\nThe agent's standard error:\n%s",
                qtest::read_file(tree_.file("agent.err")).c_str());
  }
  close(silent_listener_);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--relay") == 0) return soak::run_relay(std::atoi(argv[2]));
  soak::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--short") == 0) {
      options.short_form = true;
    } else if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
      options.cycles = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--faults") == 0 && i + 1 < argc) {
      std::istringstream names(argv[++i]);
      for (std::string name; std::getline(names, name, ',');) options.faults.push_back(name);
    } else {
      std::fprintf(stderr, "usage: %s [--cycles N] [--short] [--faults NAME,...]\n", argv[0]);
      return 2;
    }
  }
  // A fault that kills the soak's own children must not end the soak.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = soak::on_interrupt;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  int status = soak::Soak(options).run();
  // Everything the soak started is stopped by now. The database engine
  // that set-up loaded into this process may hang in its exit handlers, so
  // they are skipped.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
