// A real Net-SNMP agent (Debian's snmpd) on a free UDP port of 127.0.0.1,
// for what only a full agent does: it answers refused version 3 messages
// with the USM reports of RFC 3414 (unknown user, unsupported security
// level, wrong digest), where the simulator stays silent. It serves its own
// system group; it is stopped when the object goes away.
#ifndef QUORVANE_TESTS_SUPPORT_SNMPD_H_
#define QUORVANE_TESTS_SUPPORT_SNMPD_H_

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/snmpsim.h"

namespace qtest {

class Snmpd {
 public:
  // Starts snmpd with the community "public" and the users (each readable
  // at the security level its protocols give), and waits (bounded) until it
  // answers; throws std::runtime_error with its log when it does not.
  explicit Snmpd(const std::vector<SnmpUser>& users);
  ~Snmpd();
  Snmpd(const Snmpd&) = delete;
  Snmpd& operator=(const Snmpd&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const;

 private:
  bool start(const std::vector<SnmpUser>& users);

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Background> process_;
};

}  // namespace qtest

#endif  // QUORVANE_TESTS_SUPPORT_SNMPD_H_
