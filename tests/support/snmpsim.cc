#include "tests/support/snmpsim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace qtest {
namespace {

// Where a version 3 request with the empty context name finds its data:
// the transport domain of UDP over IPv4, then the peer's address.
constexpr char kV3DataFile[] = "1.3.6.1.6.1.1.0/127.0.0.1.snmprec";

void make_dirs(const std::string& path, mode_t mode) {
  std::string partial;
  std::istringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    partial += part + "/";
    if (part.empty()) continue;
    if (mkdir(partial.c_str(), mode) == 0) {
      // Only what was made here gets the mode: the umask may have narrowed
      // it, and directories on the way (such as /tmp) are not ours to change.
      chmod(partial.c_str(), mode);
    } else if (errno != EEXIST) {
      throw std::runtime_error("cannot create " + partial);
    }
  }
}

void copy_readable(const std::string& from, const std::string& to) {
  if (!file_exists(from)) throw std::runtime_error("no data file " + from);
  auto slash = to.rfind('/');
  make_dirs(to.substr(0, slash), 0755);
  write_file(to, read_file(from));
  chmod(to.c_str(), 0644);
}

// BER of a version 2c GET of sysUpTime.0; every length here is short form.
std::string probe_message(const std::string& community) {
  auto tlv = [](unsigned char tag, const std::string& body) {
    if (body.size() > 127) throw std::runtime_error("community too long for the probe");
    return std::string(1, static_cast<char>(tag)) + static_cast<char>(body.size()) + body;
  };
  const std::string uptime_oid("\x2b\x06\x01\x02\x01\x01\x03\x00", 8);
  std::string varbind = tlv(0x30, tlv(0x06, uptime_oid) + tlv(0x05, ""));
  std::string pdu =
      tlv(0xA0, tlv(0x02, std::string("\x01\x02\x03\x04", 4)) + tlv(0x02, std::string(1, '\0')) +
                    tlv(0x02, std::string(1, '\0')) + tlv(0x30, varbind));
  return tlv(0x30, tlv(0x02, std::string(1, '\x01')) + tlv(0x04, community) + pdu);
}

// True when something on the port answers the probe within the wait.
bool answers(int port, const std::string& message, std::chrono::milliseconds wait) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answered = false;
  if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&peer),
             sizeof peer) == static_cast<ssize_t>(message.size())) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) == 1 && (ready.revents & POLLIN)) {
      char buffer[1500];
      answered = recv(fd, buffer, sizeof buffer, 0) > 0;
    }
  }
  close(fd);
  return answered;
}

}  // namespace

bool snmp_v2c_answers(int port, const std::string& community, std::chrono::milliseconds wait) {
  return answers(port, probe_message(community), wait);
}

std::string snmpsim_data_file(const std::string& name) {
  return source_dir() + "/tests/data/snmpsim/" + name;
}

SnmpSim::SnmpSim(const SnmpSimOptions& options) {
  // The simulator drops root for nobody, who must read the data and write
  // the cache (its indexes of the data files).
  chmod(dir_.path().c_str(), 0755);
  const std::string data = dir_.file("data");
  const std::string cache = dir_.file("cache");
  make_dirs(data, 0755);
  make_dirs(cache, 0777);

  for (const auto& [community, file] : options.communities) {
    if (community.empty() || community.find("..") != std::string::npos) {
      throw std::runtime_error("bad community name " + community);
    }
    copy_readable(file, data + "/" + community + ".snmprec");
  }
  if (!options.v3_data_file.empty()) copy_readable(options.v3_data_file, data + "/" + kV3DataFile);
  if (options.communities.empty() && options.v3_data_file.empty()) {
    throw std::runtime_error("snmpsimd needs at least one data file");
  }
  // Every data file also answers version 2c under its path as community.
  probe_community_ = options.communities.empty()
                         ? std::string(kV3DataFile, std::strlen(kV3DataFile) - 8)
                         : options.communities.front().first;

  std::vector<std::string> argv = {"/usr/bin/snmpsimd", "--data-dir=" + data,
                                   "--cache-dir=" + cache};
  if (geteuid() == 0) {
    argv.push_back("--process-user=nobody");
    argv.push_back("--process-group=nogroup");
  }
  for (const SnmpUser& user : options.v3_users) {
    argv.push_back("--v3-user=" + user.name);
    if (!user.auth_protocol.empty()) {
      argv.push_back("--v3-auth-key=" + user.auth_key);
      argv.push_back("--v3-auth-proto=" + user.auth_protocol);
    }
    if (!user.priv_protocol.empty()) {
      argv.push_back("--v3-priv-key=" + user.priv_key);
      argv.push_back("--v3-priv-proto=" + user.priv_protocol);
    }
  }

  // A free port may be taken by someone else before the simulator binds it;
  // a few attempts make that race harmless.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (start(argv)) return;
  }
  throw std::runtime_error("snmpsimd did not come up:\n" + log());
}

bool SnmpSim::start(const std::vector<std::string>& base_argv) {
  stop();
  port_ = free_port(true);
  std::vector<std::string> argv = base_argv;
  argv.push_back("--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(port_));
  process_ = std::make_unique<Background>(argv, RunOptions{}, dir_.file("snmpsimd.out"),
                                          dir_.file("snmpsimd.log"));
  const std::string probe = probe_message(probe_community_);
  bool up = wait_until(
      [&] { return !process_->running() || answers(port_, probe, std::chrono::milliseconds(200)); },
      std::chrono::milliseconds(30000));
  if (up && process_->running()) return true;
  stop();
  return false;
}

SnmpSim::~SnmpSim() { stop(); }

void SnmpSim::stop() {
  if (process_) process_->stop();
  process_.reset();
}

std::string SnmpSim::log() const {
  return read_file(dir_.file("snmpsimd.log")) + read_file(dir_.file("snmpsimd.out"));
}

int SnmpSim::count_log_lines(const std::string& text) const {
  std::istringstream lines(log());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace qtest
