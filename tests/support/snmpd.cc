#include "tests/support/snmpd.h"

#include <stdexcept>

namespace qtest {

namespace {

// snmpd.conf for the users: createUser keys them, rouser gives each read
// access at its own level ("noauth", "auth" or "priv").
std::string config(int port, const std::vector<SnmpUser>& users) {
  std::string text = "agentAddress udp:127.0.0.1:" + std::to_string(port) + "\n";
  text += "rocommunity public 127.0.0.1\n";
  for (const SnmpUser& user : users) {
    std::string create = "createUser " + user.name;
    std::string level = "noauth";
    if (!user.auth_protocol.empty()) {
      create += " " + user.auth_protocol + " \"" + user.auth_key + "\"";
      level = "auth";
      if (!user.priv_protocol.empty()) {
        create += " " + user.priv_protocol + " \"" + user.priv_key + "\"";
        level = "priv";
      }
    }
    text += create + "\nrouser " + user.name + " " + level + "\n";
  }
  return text;
}

}  // namespace

Snmpd::Snmpd(const std::vector<SnmpUser>& users) {
  // A free port may be taken by someone else before the agent binds it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (start(users)) return;
  }
  throw std::runtime_error("snmpd did not come up:\n" + log());
}

bool Snmpd::start(const std::vector<SnmpUser>& users) {
  process_.reset();
  port_ = free_port(true);
  const std::string persistent = dir_.file("persistent-" + std::to_string(port_));
  write_file(dir_.file("snmpd.conf"), config(port_, users));
  // -C: no configuration but ours; only the system group, so that start-up
  // is quick and nothing of the host's other tables is served.
  process_ = std::make_unique<Background>(
      std::vector<std::string>{"/usr/sbin/snmpd", "-f", "-C", "-c", dir_.file("snmpd.conf"),
                               "--persistentDir=" + persistent, "-I", "-all,+system_mib",
                               "-Lf", dir_.file("snmpd.log")},
      RunOptions{}, dir_.file("snmpd.out"), dir_.file("snmpd.err"));
  bool up = wait_until(
      [&] {
        return !process_->running() || snmp_v2c_answers(port_, "public", std::chrono::milliseconds(200));
      },
      std::chrono::milliseconds(20000));
  if (up && process_->running()) return true;
  process_.reset();
  return false;
}

Snmpd::~Snmpd() { process_.reset(); }

std::string Snmpd::log() const {
  return read_file(dir_.file("snmpd.log")) + read_file(dir_.file("snmpd.err"));
}

}  // namespace qtest
