/*
 * Serves scripted SNMP answers over UDP on a loopback port the kernel picks. The constructor binds
 * the socket and starts a thread in serve, which polls for datagrams, numbers each with requests_,
 * parses the message header, records what was asked and replies with a response PDU that repeats
 * the request's version, community and request-id around the scripted error status, error index
 * and variables. received_ is shared with the test thread under received_mutex_; the destructor
 * raises stopping_ and joins before closing the socket.
 */
#include "tests/snmp/scripted_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace snmptest {
namespace {

// Definite BER length: one octet below 128, 0x81 and one octet below 256, else 0x82 and two
// octets, so 300 becomes 82 01 2C.
std::string ber_length(size_t length) {
  if (length < 128) return std::string(1, static_cast<char>(length));
  if (length < 256) return std::string("\x81") + static_cast<char>(length);
  return std::string("\x82") + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF);
}

std::string tlv(unsigned char tag, const std::string& contents) {
  return std::string(1, static_cast<char>(tag)) + ber_length(contents.size()) + contents;
}

// The first two arcs share one octet as 40*first+second, 1.3 giving 43; later arcs are base 128,
// most significant group first, with the top bit set on all but the last group, so 273 becomes 82
// 11.
std::string ber_oid(const std::vector<unsigned long>& name) {
  if (name.size() < 2) throw std::runtime_error("identifier too short to encode");
  std::string out(1, static_cast<char>(name[0] * 40 + name[1]));
  for (size_t i = 2; i < name.size(); ++i) {
    std::string digits(1, static_cast<char>(name[i] & 0x7F));
    for (unsigned long rest = name[i] >> 7; rest != 0; rest >>= 7) {
      digits.insert(digits.begin(), static_cast<char>(0x80 | (rest & 0x7F)));
    }
    out += digits;
  }
  return out;
}

// Reads one TLV at pos; returns its contents' offset and length.
bool read_tlv(const std::string& data, size_t* pos, unsigned char* tag, size_t* start,
              size_t* length) {
  // Needs the tag and first length octet; only one- or two-octet long forms are read, and pos
  // moves past the element only when its contents fit inside data.
  if (*pos + 2 > data.size()) return false;
  *tag = static_cast<unsigned char>(data[*pos]);
  size_t p = *pos + 1;
  size_t len = static_cast<unsigned char>(data[p++]);
  if (len & 0x80) {
    size_t bytes = len & 0x7F;
    if (bytes == 0 || bytes > 2 || p + bytes > data.size()) return false;
    len = 0;
    for (size_t i = 0; i < bytes; ++i) len = (len << 8) | static_cast<unsigned char>(data[p++]);
  }
  if (p + len > data.size()) return false;
  *start = p;
  *length = len;
  *pos = p + len;
  return true;
}

long read_integer(const std::string& data, size_t start, size_t length) {
  // Sign-extends from the first octet's top bit, so FF 7F reads as -129; empty contents give 0.
  long value = length > 0 && (static_cast<unsigned char>(data[start]) & 0x80) ? -1 : 0;
  for (size_t i = 0; i < length; ++i)
    value = (value << 8) | static_cast<unsigned char>(data[start + i]);
  return value;
}

std::vector<unsigned long> read_oid(const std::string& data, size_t start, size_t length) {
  std::vector<unsigned long> name;
  if (length == 0) return name;
  unsigned first = static_cast<unsigned char>(data[start]);
  name.push_back(first / 40);
  name.push_back(first % 40);
  unsigned long value = 0;
  // Reverses ber_oid's grouping; a trailing octet with its top bit set completes no group and is
  // dropped.
  for (size_t i = start + 1; i < start + length; ++i) {
    unsigned char byte = static_cast<unsigned char>(data[i]);
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) {
      name.push_back(value);
      value = 0;
    }
  }
  return name;
}

}  // namespace

std::string ber_integer(long value) {
  std::string out;
  // All eight octets are written most significant first before trimming, so 128 keeps 00 80, -129
  // keeps FF 7F and 0 keeps a single 00.
  for (int i = 7; i >= 0; --i) out += static_cast<char>((value >> (i * 8)) & 0xFF);
  // Drop leading octets that only repeat the sign.
  while (out.size() > 1 &&
         ((out[0] == 0 && !(out[1] & 0x80)) || (out[0] == '\xff' && (out[1] & 0x80)))) {
    out.erase(out.begin());
  }
  return out;
}

ScriptedAgent::ScriptedAgent(std::vector<ScriptedResponse> script) : script_(std::move(script)) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  // The address was bound with port zero, so the kernel chose one; it is read back for address().
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, so serve sees fd_ and port_ already set.
  thread_ = std::thread([this] { serve(); });
}

ScriptedAgent::~ScriptedAgent() {
  // serve checks stopping_ after each poll of at most 50 ms, so the join returns; the socket is
  // closed only once serve has stopped using it.
  stopping_ = true;
  thread_.join();
  close(fd_);
}

std::vector<ScriptedRequest> ScriptedAgent::received() const {
  std::lock_guard<std::mutex> lock(received_mutex_);
  return received_;
}

// Reads what a request asked, from its two integers after the request-id
// at pos on.
void ScriptedAgent::record(const std::string& data, unsigned char pdu_type, size_t pos) {
  ScriptedRequest request;
  request.type = pdu_type;
  size_t start = 0, length = 0;
  unsigned char tag = 0;
  // Any element that fails to read or has an unexpected tag abandons the request unrecorded; each
  // varbind's value is skipped by jumping to its end.
  if (!read_tlv(data, &pos, &tag, &start, &length) || tag != 0x02) return;
  request.second = read_integer(data, start, length);
  if (!read_tlv(data, &pos, &tag, &start, &length) || tag != 0x02) return;
  request.third = read_integer(data, start, length);
  if (!read_tlv(data, &pos, &tag, &start, &length) || tag != 0x30) return;
  size_t end = start + length;
  pos = start;
  while (pos < end) {
    size_t varbind_end = 0;
    if (!read_tlv(data, &pos, &tag, &start, &length) || tag != 0x30) return;
    varbind_end = pos;
    pos = start;
    if (!read_tlv(data, &pos, &tag, &start, &length) || tag != 0x06) return;
    request.names.push_back(read_oid(data, start, length));
    pos = varbind_end;
  }
  std::lock_guard<std::mutex> lock(received_mutex_);
  received_.push_back(std::move(request));
}

void ScriptedAgent::serve() {
  while (!stopping_) {
    pollfd ready{fd_, POLLIN, 0};
    // The 50 ms timeout lets the loop notice stopping_ even when no datagram arrives.
    if (poll(&ready, 1, 50) != 1) continue;
    char buffer[65536];
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    ssize_t got =
        recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (got <= 0) continue;
    // Every datagram uses up a script entry, including one that fails to parse below and so goes
    // unanswered.
    const int index = requests_++;
    if (index >= static_cast<int>(script_.size())) continue;  // silent from here on

    // Message: SEQUENCE { version, community, PDU { request-id, ... } }.
    std::string data(buffer, static_cast<size_t>(got));
    size_t pos = 0, start = 0, length = 0;
    unsigned char tag = 0;
    if (!read_tlv(data, &pos, &tag, &start, &length) || tag != 0x30) continue;
    pos = start;
    size_t version_at = pos;
    if (!read_tlv(data, &pos, &tag, &start, &length) || tag != 0x02) continue;
    // Version, community and request-id are kept as whole encoded elements so the answer can
    // repeat them octet for octet.
    std::string version = data.substr(version_at, pos - version_at);
    size_t community_at = pos;
    if (!read_tlv(data, &pos, &tag, &start, &length) || tag != 0x04) continue;
    std::string community = data.substr(community_at, pos - community_at);
    // The PDU's tag is accepted as it comes and recorded as the request type.
    if (!read_tlv(data, &pos, &tag, &start, &length)) continue;
    const unsigned char pdu_type = tag;
    pos = start;
    size_t request_id_at = pos;
    if (!read_tlv(data, &pos, &tag, &start, &length) || tag != 0x02) continue;
    std::string request_id = data.substr(request_id_at, pos - request_id_at);
    record(data, pdu_type, pos);

    const ScriptedResponse& response = script_[static_cast<size_t>(index)];
    std::string varbinds;
    for (const ScriptedVarbind& varbind : response.varbinds) {
      varbinds += tlv(0x30, tlv(0x06, ber_oid(varbind.name)) + tlv(varbind.type, varbind.value));
    }
    std::string pdu = request_id + tlv(0x02, ber_integer(response.errstat)) +
                      tlv(0x02, ber_integer(response.errindex)) + tlv(0x30, varbinds);
    // 0xA2 tags the PDU as a response.
    std::string message = tlv(0x30, version + community + tlv(0xA2, pdu));
    sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&peer), peer_length);
  }
}

}  // namespace snmptest
