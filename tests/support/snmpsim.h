// Simulated SNMP access points for tests: Debian's snmpsimd on a free UDP
// port of 127.0.0.1, serving the given data files (*.snmprec) over version
// 2c and version 3, stopped when the object goes away.
#ifndef QUORVANE_TESTS_SUPPORT_SNMPSIM_H_
#define QUORVANE_TESTS_SUPPORT_SNMPSIM_H_

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace qtest {

// A user of the user-based security model. An empty protocol means no
// authentication (then no privacy either) or no privacy.
struct SnmpUser {
  std::string name;
  std::string auth_protocol;  // "MD5", "SHA" or ""
  std::string auth_key;       // pass phrase, at least 8 characters
  std::string priv_protocol;  // "DES", "AES" or ""
  std::string priv_key;
};

struct SnmpSimOptions {
  // Data files served to version 2c requests, as (community, file path).
  std::vector<std::pair<std::string, std::string>> communities;
  // Data file served to version 3 requests with the empty context name;
  // empty for none.
  std::string v3_data_file;
  std::vector<SnmpUser> v3_users;
};

// True when something on UDP port `port` of 127.0.0.1 answers a version 2c
// GET of sysUpTime.0 with the community within the wait.
bool snmp_v2c_answers(int port, const std::string& community, std::chrono::milliseconds wait);

// The path of one of the project's data files (tests/data/snmpsim/<name>).
std::string snmpsim_data_file(const std::string& name);

class SnmpSim {
 public:
  // Starts the simulator and waits (bounded) until it answers a version 2c
  // GET; throws std::runtime_error, with its output, when it does not.
  explicit SnmpSim(const SnmpSimOptions& options);
  ~SnmpSim();
  SnmpSim(const SnmpSim&) = delete;
  SnmpSim& operator=(const SnmpSim&) = delete;

  int port() const { return port_; }
  // The peer in Net-SNMP's syntax, "127.0.0.1:<port>" (fits 15 characters
  // for every port above 9999, which is where free ports lie).
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Everything the simulator has logged so far; it logs every request's
  // variables, for instance "Request var-binds: 1.3.6...=<8>, flags: EXACT, SET".
  std::string log() const;
  // How many lines of the log contain the text.
  int count_log_lines(const std::string& text) const;
  void stop();

 private:
  bool start(const std::vector<std::string>& argv);

  TempDir dir_;
  int port_ = 0;
  std::string probe_community_;
  std::unique_ptr<Background> process_;
};

}  // namespace qtest

#endif  // QUORVANE_TESTS_SUPPORT_SNMPSIM_H_
